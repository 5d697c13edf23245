#!/usr/bin/env bash
# The program with no display it can reach (an X display nobody serves, no
# Wayland socket): it must end as a failed start, leaving its crash report
# ("the window system could not start"), not go on running unseen on a
# window driver that shows nothing.
set -u
program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home XDG_RUNTIME_DIR=$home DISPLAY=:4095 \
  timeout 30 "$program" >"$home/out" 2>&1
status=$?
if [ "$status" -eq 124 ]; then
  echo "the program was still running after 30 s with no display"
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "the program ended as a success with no display"
  exit 1
fi
report=$(find "$home" -name kestrune.crash | head -n 1)
if [ -z "$report" ]; then
  echo "no crash report (exit status $status)"
  cat "$home/out"
  exit 1
fi
# The report is XORed with a fixed 8-letter key.
text=$(perl -0777 -ne 'my @k = unpack("C*", "quorlent"); my @b = unpack("C*", $_); print pack("C*", map { $b[$_] ^ $k[$_ % 8] } 0..$#b);' "$report")
case "$text" in
  *"the window system could not start"*"no display could be reached"*) echo "ended with: ${text%%$'\n'*}..." ;;
  *) echo "unexpected report:"; printf '%s\n' "$text" | head -n 5; exit 1 ;;
esac
