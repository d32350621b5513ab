#!/bin/sh
# Stand-in for the qemu-i386 user-mode emulator where the emulator or an i386 build of the
# archive tool is missing: runs the program named by the first argument natively, with the
# other arguments. Like the emulator, it takes a bare name from the current folder.
if [ "$#" -eq 0 ]; then
  echo "usage: qemu-i386 program [argument...]" >&2
  exit 1
fi
program=$1
shift
case $program in
  */*) ;;
  *) program=./$program ;;
esac
exec "$program" "$@"
