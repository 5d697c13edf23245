#!/usr/bin/env bash
# The program itself under a virtual display: both windows open, titled
# "Kestrune v0.1.0", the splash 865x570 and mapped, the main window 980x625
# and not yet mapped. The splash's cube spins; 3.072 s after the splash
# first showed, the splash closes and the main window is mapped and drawn
# ("0 assets loaded", read by tesseract). Skips (77) without a display
# unless CI=true or RAVLIN_REQUIRE_GUI=1.
set -u
program=$1
if [ -z "${DISPLAY:-}" ]; then
  if [ "${CI:-}" = true ] || [ "${RAVLIN_REQUIRE_GUI:-}" = 1 ]; then
    echo "no display in CI (run under xvfb-run -a)"
    exit 1
  fi
  echo "skipped: no display"
  exit 77
fi

home=$(mktemp -d)
XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home "$program" &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -rf "$home"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
kestrune_windows() { xwininfo -root -tree 2>/dev/null | grep '"Kestrune v0.1.0"'; }
window_of() { printf '%s\n' "$1" | grep " $2+" | awk '{print $1}'; }
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'; }

# Polled closely: the moment the splash is first seen mapped starts the clock.
windows=""
shown_at=""
for _ in $(seq 1000); do
  windows=$(kestrune_windows)
  splash=$(window_of "$windows" 865x570)
  if [ -n "$splash" ] && [ "$(map_state "$splash")" = IsViewable ]; then
    shown_at=$(now_ms)
    break
  fi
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
check 980x625 IsUnMapped
kill -0 $pid 2>/dev/null || { echo "the program ended"; exit 1; }
[ $fail -eq 0 ] || exit 1

splash=$(window_of "$windows" 865x570)
main=$(window_of "$windows" 980x625)

# The cube spins: two pictures a moment apart differ, and the cube's centre
# (x = 577, y = 286 in the splash) shows one of its blue faces.
import -window "$splash" "$home/splash1.png"
sleep 0.3
import -window "$splash" "$home/splash2.png"
changed=$(compare -metric AE "$home/splash1.png" "$home/splash2.png" null: 2>&1)
echo "pixels changed between the two splash pictures: $changed"
[ "${changed%% *}" != 0 ] || { echo "the cube does not move"; fail=1; }
read -r red green blue < <(convert "$home/splash2.png" -crop 1x1+577+286 -depth 8 rgb:- | od -An -tu1)
echo "cube centre: $red $green $blue"
{ [ "$red" -lt 80 ] && [ "$blue" -gt 160 ]; } || { echo "no cube face at the centre"; fail=1; }

# The hand-over: the splash window goes and the main window is mapped.
handed_over=""
for _ in $(seq 500); do
  if ! xwininfo -root -tree 2>/dev/null | grep -q " 865x570+" && [ "$(map_state "$main")" = IsViewable ]; then
    handed_over=$(now_ms)
    break
  fi
  sleep 0.02
done
if [ -z "$handed_over" ]; then
  echo "the splash never handed over"
  xwininfo -root -tree | grep Kestrune
  exit 1
fi
elapsed=$((handed_over - shown_at))
echo "splash shown for $elapsed ms"
# Not before 3.072 s (less the polling step); a loaded machine may be late.
{ [ "$elapsed" -ge 2950 ] && [ "$elapsed" -le 6000 ]; } || { echo "expected about 3072 ms"; fail=1; }
kill -0 $pid 2>/dev/null || { echo "the program ended with the splash"; exit 1; }

# The main window draws its page: poll until tesseract reads the status
# text at the right of the search row (cut out and doubled for the reader).
read_text=""
for _ in $(seq 10); do
  import -window "$main" "$home/main.png"
  convert "$home/main.png" -crop 400x30+580+60 +repage -scale 200% "$home/status.png"
  read_text=$(OMP_THREAD_LIMIT=1 tesseract "$home/status.png" - --psm 7 2>/dev/null)
  [ "$read_text" = "0 assets loaded" ] && break
  sleep 0.2
done
[ "$read_text" = "0 assets loaded" ] || {
  echo "the main window does not show \"0 assets loaded\": $read_text"
  fail=1
}
kill -0 $pid 2>/dev/null || { echo "the program ended"; fail=1; }
exit $fail
