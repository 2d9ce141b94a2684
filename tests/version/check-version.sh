#!/usr/bin/env bash
# The version resource of a built program, read back by Windows (under
# Wine) and by fwimage version, against the project version and against
# what fwimage inspect says of the slot files the program was built from.
# Usage: check-version.sh <wine> <vesk-version.exe> <program.exe> <fwimage>
#                         <project version> <file description> <slot0> <slot1>
set -uo pipefail
wine=$1 reader=$2 program=$3 fwimage=$4 version=$5 description=$6 slot0=$7 slot1=$8
fail=0
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# What the slots say of themselves: revision (trailing spaces dropped) and
# the required version bytes as text.
field() { sed -n "s/^  $2: *\"\\(.*\\)\"\$/\\1/p" <<<"$1" | sed 's/ *$//'; }
versions=()
revisions=()
for slot in "$slot0" "$slot1"; do
  report=$("$fwimage" inspect "$slot") || { echo "fwimage inspect $slot failed"; exit 1; }
  revisions+=("$(field "$report" revision)")
  versions+=("$(sed -n 's/^required version: .*("\(.*\)")$/\1/p' <<<"$report")")
done
[ "${revisions[0]}" = "${revisions[1]}" ] || { echo "the slots carry two revisions; this check expects one"; exit 1; }
comments="Firmware ${revisions[0]} for drives reporting ${versions[0]} or ${versions[1]}"
name=$(basename "$program")

expected=$(cat <<END
FixedFileVersion=$version.0
FixedProductVersion=$version.0
FileType=1
Translation=040904e4
Comments=$comments
FileDescription=$description
FileVersion=$version
InternalName=${name%.exe}
OriginalFilename=$name
ProductName=VESKFlash
ProductVersion=$version
END
)

actual=$("$wine" "$reader" "$(winpath "$program")" </dev/null 2>&1 | tr -d '\r')
if [ "$actual" != "$expected" ]; then
  echo "version resource as Windows reads it differs from what was expected:"
  diff <(echo "$expected") <(echo "$actual")
  fail=1
else
  echo "version resource as Windows reads it:"
  sed 's/^/  /' <<<"$actual"
fi

# The image tool's reading (release.sh prints it) must agree.
details=$("$fwimage" version "$program") || { echo "fwimage version failed"; exit 1; }
for line in "File version        $version.0" "Product version     $version" \
            "File description    $description" "Original filename   $name" \
            "Comments            $comments" "Type                Application"; do
  grep -qF "  $line" <<<"$details" || { echo "fwimage version lacks: $line"; fail=1; }
done
exit $fail
