#!/usr/bin/env bash
# Disassembles a program (or an object file) and fails on any instruction
# that the i486 does not have, naming the function it is in. VESKFlash.exe
# must start on every processor Windows 98 and NT 4.0 run on: a Pentium,
# Pentium MMX, K6-2, WinChip or early C3 stops with an illegal instruction
# at the first one.
#
# Newer than the i486: the conditional moves (cmov*, fcmov*), the compare
# instructions that set the flags (fcomi*, fucomi*), cmpxchg8b, rdtsc,
# rdtscp, rdpmc, rdmsr/wrmsr, cpuid (missing on most i486s), ud2,
# sysenter/syscall, the long NOPs (nopw/nopl, 0F 1F), fisttp, popcnt,
# lzcnt, tzcnt, movbe, the fences and prefetches, clflush, movnti,
# fxsave/fxrstor, ldmxcsr/stmxcsr, emms/femms, and any instruction with an
# MMX or SSE/AVX register operand (%mm, %xmm, %ymm, %zmm).
# Usage: check-instructions.sh <objdump> <program.exe|object.o>
set -uo pipefail
objdump=$1 file=$2

listing=$("$objdump" -d -C --no-show-raw-insn "$file") || { echo "instructions: cannot disassemble $file"; exit 1; }

found=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
  /^ +[0-9a-f]+:\t/ {
    line = $0; sub(/^ +[0-9a-f]+:\t/, "", line)
    split(line, word, /[ \t]+/); m = word[1]
    sub(/^(lock|rep|repz|repnz|repe|repne|data16|addr16)$/, "", m)
    if (m == "" && length(word) > 1) m = word[2]
    if (m ~ /^(cmov|fcmov|fcomi|fucomi|cmpxchg8b|rdtsc|rdpmc|rdmsr|wrmsr|cpuid|ud2|sysenter|sysexit|syscall|sysret|nopw|nopl|fisttp|popcnt|lzcnt|tzcnt|movbe|lfence|sfence|mfence|prefetch|clflush|movnti|fxsave|fxrstor|ldmxcsr|stmxcsr|emms|femms)/ ||
        line ~ /%[xyz]?mm[0-9]/)
      print fn "\t" line
  }' <<<"$listing")

if [ -n "$found" ]; then
  echo "instructions: $file has instructions the i486 does not have:"
  awk -F'\t' '{ print "  " $1 ": " $2 }' <<<"$found" | head -50
  n=$(wc -l <<<"$found")
  [ "$n" -gt 50 ] && echo "  ... $((n - 50)) more"
  echo "instructions: in the functions:"
  cut -f1 <<<"$found" | sort -u | sed 's/^/  /'
  exit 1
fi
n=$(grep -cE '^ +[0-9a-f]+:	' <<<"$listing")
echo "instructions: $n instructions in $file, all on the i486"
