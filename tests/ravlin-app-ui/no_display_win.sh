#!/usr/bin/env bash
# The Windows program under Wine with no display it can reach (an X display
# nobody serves):
#   no_display_win.sh WINE_RUN PREFIX PROGRAM
# It must end as a failed start, leaving its crash report in the roaming
# application-data folder ("the window system could not start", "no display
# could be reached"), as the Linux program does.
set -u
wine_run=$1
prefix=$2
program=$3
config="$prefix/drive_c/users/$(id -un)/AppData/Roaming/Halvgrim/ToolCrate/config"
rm -rf "$config"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
DISPLAY=:4095 KESTRUNE_WINE_DISPLAY=1 timeout 120 "$wine_run" "$prefix" "$program" >"$out" 2>&1
status=$?
. "$(dirname "$0")/program_support.sh"
check_failed_start "$status" "$config/kestrune.crash" "$out"
