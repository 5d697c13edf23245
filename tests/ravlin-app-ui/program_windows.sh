#!/usr/bin/env bash
# The program itself under a virtual display: both windows open, titled
# "Kestrune v0.1.0", the splash 865x570 and mapped, the main window 980x625
# and not yet mapped. The splash shows its cube; 3.072 s after the splash
# first showed, the splash closes and the main window is mapped and drawn
# ("0 assets loaded", read by tesseract). The exact instant and the turning
# cube are checked in-process, on a clock of the test's own. Skips (77)
# without a display unless CI=true or RAVLIN_REQUIRE_GUI=1.
set -u
program=$1
. "$(dirname "$0")/need_display.sh"
. "$(dirname "$0")/program_support.sh"

home=$(mktemp -d)
launched=$(now_ms)
XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home "$program" &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -rf "$home"' EXIT

kestrune_windows() { xwininfo -root -tree 2>/dev/null | grep '"Kestrune v0.1.0"'; }
window_of() { printf '%s\n' "$1" | grep " $2+" | awk '{print $1}'; }

# The splash's time is known only between polls. It was mapped after
# `not_before` (the start of the last poll that did not see it) and before
# `shown_at`; polls stay close, and a busy machine only widens the bounds.
windows=""
not_before=$launched
shown_at=""
for _ in $(seq 1000); do
  polled=$(now_ms)
  windows=$(kestrune_windows)
  splash=$(window_of "$windows" 865x570)
  if [ -n "$splash" ] && [ "$(map_state "$splash")" = IsViewable ]; then
    shown_at=$(now_ms)
    break
  fi
  not_before=$polled
  sleep 0.02
done
windows=$(kestrune_windows)
printf '%s\n' "$windows"

fail=0
check() {  # size, expected map state
  local id state
  id=$(window_of "$windows" "$1")
  if [ -z "$id" ]; then
    echo "no window of $1"
    fail=1
    return
  fi
  state=$(map_state "$id")
  echo "$1: $state"
  if [ "$state" != "$2" ]; then
    echo "expected $2"
    fail=1
  fi
}
[ "$(printf '%s\n' "$windows" | grep -c 'Kestrune')" -eq 2 ] || { echo "expected two windows"; fail=1; }
check 865x570 IsViewable
# On a very busy machine the listing above can come 3.072 s after the splash
# showed: the main window may be mapped by then, and only then.
if [ $(($(now_ms) - not_before)) -ge 3072 ] && [ "$(map_state "$(window_of "$windows" 980x625)")" = IsViewable ]; then
  echo "980x625: IsViewable, listed $(($(now_ms) - not_before)) ms after the last poll without the splash (busy machine)"
else
  check 980x625 IsUnMapped
fi
kill -0 $pid 2>/dev/null || { echo "the program ended"; exit 1; }
[ $fail -eq 0 ] || exit 1

splash=$(window_of "$windows" 865x570)
main=$(window_of "$windows" 980x625)

# The splash shows its cube: pictures of the splash's place on the screen
# are taken until one shows a cube face at the cube's centre (x = 577,
# y = 286 in the splash), with pauses: import holds the X server while it
# reads, and the program cannot show a frame meanwhile. (import reads the
# root window: on a window that is gone it would wait for a click.) On a
# very busy machine the splash may close before a picture caught its first
# frame; that is reported, not failed (the in-process test checks the
# cube's pixels on its own clock). A picture of the drawn splash without
# the cube fails.
geometry=$(xwininfo -id "$splash" 2>/dev/null | sed -n 's/.*-geometry //p')
present_at=$shown_at
cube=""
drawn=""
for k in $(seq 30); do
  polled=$(now_ms)
  xwininfo -root -tree 2>/dev/null | grep -q " 865x570+" || break
  timeout 10 import -silent -window root -crop "$geometry" +repage "$home/splash.png" 2>/dev/null || break
  xwininfo -root -tree 2>/dev/null | grep -q " 865x570+" || break  # the picture may be of what came after
  present_at=$polled
  read -r red green blue < <(convert "$home/splash.png" -crop 1x1+577+286 -depth 8 rgb:- | od -An -tu1)
  if [ -n "$blue" ] && [ "$red" -lt 80 ] && [ "$blue" -gt 160 ]; then
    cube="$red $green $blue"
    break
  fi
  # The splash's frame: the accent line along its top edge.
  read -r red green blue < <(convert "$home/splash.png" -crop 1x1+432+0 -depth 8 rgb:- | od -An -tu1)
  if [ -n "$blue" ] && [ "$red" -lt 80 ] && [ "$blue" -gt 160 ]; then drawn=yes; fi
  sleep 0.2
done
if [ -n "$cube" ]; then
  echo "cube centre: $cube"
elif [ -n "$drawn" ]; then
  echo "the drawn splash shows no cube face at its centre"
  fail=1
else
  echo "no picture caught the splash drawn before it closed (busy machine): cube not checked"
fi

# The hand-over: the splash window goes and the main window is mapped.
# `present_at`: the start of the last poll that still saw the splash.
wait_for_hand_over "$main" 500
if [ -z "$handed_over" ]; then
  echo "the splash never handed over"
  xwininfo -root -tree 2>/dev/null | grep Kestrune
  exit 1
fi
# Not before 3.072 s and not much later; a loaded machine may be late.
at_least=$((present_at - shown_at))
at_most=$((handed_over - not_before))
echo "splash shown for between $at_least and $at_most ms"
[ "$at_most" -ge 3072 ] || { echo "the splash closed before 3.072 s"; fail=1; }
[ "$at_least" -le 6000 ] || { echo "the splash stayed for more than 6 s"; fail=1; }
kill -0 $pid 2>/dev/null || { echo "the program ended with the splash"; exit 1; }

read_main_status "$main" "$home" 10
[ "$read_text" = "0 assets loaded" ] || {
  echo "the main window does not show \"0 assets loaded\": $read_text"
  fail=1
}
kill -0 $pid 2>/dev/null || { echo "the program ended"; fail=1; }
exit $fail
