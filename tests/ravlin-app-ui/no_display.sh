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
. "$(dirname "$0")/program_support.sh"
check_failed_start "$status" "$(find "$home" -name kestrune.crash | head -n 1)" "$home/out"
