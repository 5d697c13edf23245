#!/usr/bin/env bash
# The program itself under a virtual display: both windows open, titled
# "Kestrune v0.1.0", the splash 865x570 and mapped, the main window 980x625
# and not yet mapped. Skips (77) without a display unless CI=true or
# RAVLIN_REQUIRE_GUI=1.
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

windows=""
for _ in $(seq 200); do
  windows=$(xwininfo -root -tree | grep '"Kestrune v0.1.0"')
  [ "$(printf '%s\n' "$windows" | grep -c 'Kestrune')" -ge 2 ] && break
  sleep 0.1
done
printf '%s\n' "$windows"

fail=0
check() {  # size, expected map state
  local line id state
  line=$(printf '%s\n' "$windows" | grep " $1+")
  if [ -z "$line" ]; then
    echo "no window of $1"
    fail=1
    return
  fi
  id=$(printf '%s\n' "$line" | awk '{print $1}')
  state=$(xwininfo -id "$id" | sed -n 's/.*Map State: //p')
  echo "$1: $state"
  if [ "$state" != "$2" ]; then
    echo "expected $2"
    fail=1
  fi
}
[ "$(printf '%s\n' "$windows" | grep -c 'Kestrune')" -eq 2 ] || { echo "expected two windows"; fail=1; }
check 865x570 IsViewable
check 980x625 IsUnMapped
kill -0 $pid 2>/dev/null || { echo "the program ended"; fail=1; }
exit $fail
