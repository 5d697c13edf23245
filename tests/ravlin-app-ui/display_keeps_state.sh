#!/usr/bin/env bash
# The virtual display of the window tests outlives its clients: a test
# program ends its windowing layer and starts it again between tests, and a
# display that resets when its last client leaves drops the connections made
# during the reset (the program then dies writing to it). A property one
# client sets on the root window is still there for the next client, after
# the first has gone and a reset would have had time to run. Skips (77)
# without a display unless CI=true or RAVLIN_REQUIRE_GUI=1.
set -u
. "$(dirname "$0")/need_display.sh"

xprop -root -f KESTRUNE_DISPLAY_PROBE 8s -set KESTRUNE_DISPLAY_PROBE kept || { echo "the first client failed"; exit 1; }
sleep 1
seen=$(xprop -root KESTRUNE_DISPLAY_PROBE 2>&1) || { echo "the next client failed: $seen"; exit 1; }
echo "$seen"
case "$seen" in
  *'= "kept"'*) exit 0 ;;
esac
echo "the display lost its state when its last client left"
exit 1
