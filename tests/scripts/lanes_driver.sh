#!/usr/bin/env bash
# Uses scripts/lib/lanes.sh as scripts/test does, with stand-in builds:
#   lanes_driver.sh LANES_LIB LANES_DIR
# Starts a process beside the lanes that is none of them (as the Wine
# prefix's start is) and prints "bystander PID"; starts two lanes, each a
# stand-in for ninja that runs jobs in process groups of their own, each
# job starting short-lived children (as compilers); once every job runs,
# prints "pausing", stops the lanes, prints "paused" and runs a long stage.
# Its EXIT trap ends the lanes, as scripts/test's does.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR/../.. source=scripts/lib/lanes.sh
. "$1"
lanes_dir=$2
trap lanes_end EXIT

jobs_per_lane=4
# Like ninja, it survives SIGHUP, and on SIGHUP, SIGINT or SIGTERM it
# interrupts its jobs' groups and waits for them before it ends.
ninja_standin() {
  bash -c '
    set -m
    jobs=()
    for ((i = 0; i < $0; i++)); do
      bash -c "while :; do sleep 0.05; done" &
      jobs+=($!)
    done
    set +m  # wait for the jobs to end, not to stop
    trap "for job in \${jobs[*]}; do kill -INT -- -\$job; done; wait; exit 1" HUP INT TERM
    wait
  ' "$jobs_per_lane"
}

set -m
sleep 300 >/dev/null 2>&1 &
echo "bystander $!"
set +m
lane one ninja_standin
lane two ninja_standin
for name in one two; do
  until ninja=$(pgrep -P "${lane_pid[$name]}") &&
    [ "$(pgrep -c -P "$ninja")" -ge $jobs_per_lane ]; do
    sleep 0.05
  done
done
echo pausing
lanes_pause
echo paused
sleep 300
