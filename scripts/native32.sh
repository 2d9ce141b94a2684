# Sourced by test.sh and demo.sh. vesk_native32 succeeds when this machine
# executes 32-bit x86 programs natively: the 32-bit loader runs, and no
# emulator (qemu-i386 through binfmt_misc, as setup.sh registers on kernels
# without 32-bit execution) stands in for the kernel. 32-bit Wine is then
# as fast as 64-bit Wine; under emulation it takes minutes per program.
vesk_native32() {
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || return 1
  local handler
  for handler in /proc/sys/fs/binfmt_misc/*; do
    case "$handler" in */register|*/status) continue ;; esac
    [ -r "$handler" ] || continue
    if head -n 1 "$handler" 2>/dev/null | grep -qx enabled &&
       grep -q '^interpreter .*qemu-i386' "$handler" 2>/dev/null; then
      return 1
    fi
  done
  return 0
}
