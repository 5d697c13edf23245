#!/usr/bin/env bash
# The Windows program under Wine on a virtual display, as a user starts and
# closes it:
#   program_windows_win.sh WINE_RUN PREFIX PROGRAM
# (WINE_RUN is cmake/windows/wine-run.sh, run with KESTRUNE_WINE_DISPLAY=1
# under xvfb-run.) Both windows open, titled "Kestrune v0.1.0", the splash
# 865x570 and mapped, the main window 980x625 and not yet mapped; after at
# least 3.072 s the splash closes and the main window is mapped and drawn
# ("0 assets loaded", read by tesseract). Alt+F4 on the main window then
# ends the program with exit status 0 and no crash report in the roaming
# application-data folder. A failure keeps a picture of the screen in
# $KESTRUNE_WINE_ARTEFACT.
set -u
wine_run=$1
prefix=$2
program=$3
. "$(dirname "$0")/need_display.sh"
. "$(dirname "$0")/program_support.sh"

work=$(mktemp -d)
config="$prefix/drive_c/users/$(id -un)/AppData/Roaming/Halvgrim/ToolCrate/config"
rm -rf "$config"
# The picture of a failure is this script's own, taken when it fails.
KESTRUNE_WINE_ARTEFACT= "$wine_run" "$prefix" "$program" >"$work/out" 2>&1 &
pid=$!
failed() { fail_with_screen "$1" "$work/out"; }
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT

kestrune_windows() { xwininfo -root -tree 2>/dev/null | grep '"Kestrune v0.1.0"'; }
window_of() { printf '%s\n' "$1" | grep " $2+" | awk '{print $1}'; }

# Wine's start is slow: up to 60 s for the splash to show.
not_before=$(now_ms)
shown_at=""
for _ in $(seq 3000); do
  polled=$(now_ms)
  splash=$(window_of "$(kestrune_windows)" 865x570)
  if [ -n "$splash" ] && [ "$(map_state "$splash")" = IsViewable ]; then
    shown_at=$(now_ms)
    break
  fi
  kill -0 $pid 2>/dev/null || failed "the program ended before its splash showed"
  not_before=$polled
  sleep 0.02
done
[ -n "$shown_at" ] || failed "no splash window within 60 s"
windows=$(kestrune_windows)
printf '%s\n' "$windows"
[ "$(printf '%s\n' "$windows" | grep -c 'Kestrune')" -eq 2 ] || failed "expected two windows titled Kestrune v0.1.0"
main=$(window_of "$windows" 980x625)
[ -n "$main" ] || failed "no main window of 980x625"
[ "$(map_state "$main")" = IsUnMapped ] || failed "the main window shows with the splash"

# The hand-over: the splash goes and the main window is mapped.
present_at=$shown_at
wait_for_hand_over "$main" 1000
[ -n "$handed_over" ] || failed "the splash never handed over to the main window"
at_most=$((handed_over - not_before))
echo "splash shown for between $((present_at - shown_at)) and $at_most ms"
[ "$at_most" -ge 3072 ] || failed "the splash closed before 3.072 s"
kill -0 $pid 2>/dev/null || failed "the program ended with the splash"

# The main window draws its page (no window manager: the client area is
# the X window).
read_main_status "$main" "$work" 20
[ "$read_text" = "0 assets loaded" ] || failed "the main window does not show \"0 assets loaded\": $read_text"

# Closing: Alt+F4 on the focused main window.
xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"
sleep 0.5
xdotool key alt+F4
check_clean_exit "$pid" "$config"
exit 0
