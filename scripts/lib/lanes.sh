# shellcheck shell=bash
# The lanes of scripts/test (sourced): builds that run beside the script at
# a low priority, each in a process group of its own, and are stopped while
# a test stage runs.
#
#   lane NAME FUNCTION [idle]  runs FUNCTION beside the script at nice 19
#                 (with "idle", in the idle scheduling class, below that);
#                 its output goes to $lanes_dir/NAME.log (lanes_dir: default
#                 build/lanes)
#   lane_wait NAME  puts it back at the normal priority (where that is
#                 allowed: as root), so that what is left of it competes as
#                 the foreground did, waits for it, shows its output and
#                 fails the run if it failed
#   lanes_pause   stops every process of the running lanes, each before its
#                 children (a stopped process starts no other)
#   lanes_resume  lets them go on, each child before its parent (so that no
#                 parent sees a stopped child)
#   lanes_end     resumes and ends every process of the lanes (the script's
#                 EXIT trap calls it)
#
# No process of a lane stays stopped, or runs on, once the script is gone,
# however it ends. Each process is recorded before it is stopped, so that
# an interrupt at any point of lanes_pause resumes all it stopped. If the
# script is killed outright (SIGKILL: a time limit, the OOM killer), its
# trap does not run and the kernel resumes only the lanes' own process
# groups, not the jobs a build starts in groups of their own; so the first
# lane starts a guard, in a session of its own (no signal to the script's
# group or session reaches it), which runs lanes_end once the script's
# process is gone, and is ended by the script's own lanes_end otherwise.
# lanes_end finds the lanes' processes as: the lanes themselves and every
# process lanes_pause stopped, recorded in $lanes_dir/guard.list with their
# start times (so that a process id used again is never taken for them);
# every process whose environment holds this run's KESTRUNE_LANE, which each
# lane sets and every program it starts inherits, whatever process group,
# session or parent it ends up with; and every descendant of these.

lanes_dir=${lanes_dir:-build/lanes}
lanes_lib=${BASH_SOURCE[0]}
declare -A lane_pid=() lane_id=() lane_started=()  # lane_id: "pid:start"
lanes_stopped=()  # "pid:start" of each process lanes_pause stopped, in order
lanes_mark=""     # KESTRUNE_LANE in this run's lanes
lanes_guard=""    # "pid:start" of the guard
declare -A proc_kids=()

# proc_stat PID: proc_fields becomes the fields of /proc/PID/stat after the
# command name: [0] the state, [1] the parent, [19] the start time. Fails
# when there is no such process.
proc_stat() {
  local line
  read -r line 2>/dev/null </proc/"$1"/stat || return 1
  # shellcheck disable=SC2206  # numbers and one letter, split on blanks
  proc_fields=(${line##*) })
}
# lanes_same PID START: PID is still the live process that started at START.
lanes_same() {
  proc_stat "$1" && [ "${proc_fields[19]}" = "$2" ] && [ "${proc_fields[0]}" != Z ]
}
# lanes_record PID: appends PID and its start time to the guard's list,
# and sets REPLY to "PID:START". Fails when there is no such process.
lanes_record() {
  proc_stat "$1" || return 1
  REPLY="$1:${proc_fields[19]}"
  echo "$1 ${proc_fields[19]}" >>"$lanes_dir/guard.list"
}

lanes_guard_start() {
  [ -z "$lanes_guard" ] || return 0
  mkdir -p "$lanes_dir"
  : >"$lanes_dir/guard.list"
  proc_stat $$
  lanes_mark="$$-${proc_fields[19]}-$RANDOM$RANDOM"
  # Without job control the child leads no process group, so setsid makes
  # the new session in it, and $! is the guard. It writes only to standard
  # error, and only when it ends something.
  set +m
  # shellcheck disable=SC2016  # expanded by the guard's shell
  setsid bash -c '. "$0"; lanes_guard "$@"' "$lanes_lib" \
    "$$" "${proc_fields[19]}" "$(realpath "$lanes_dir")" "$lanes_mark" </dev/null >/dev/null &
  lanes_guard="$!:"
  if proc_stat $!; then lanes_guard+=${proc_fields[19]}; fi
}
# lanes_guard SCRIPT_PID SCRIPT_START LANES_DIR MARK (in the guard's session)
lanes_guard() {
  local tick
  lanes_dir=$3 lanes_mark=$4
  # Reads from a pipe that it holds open for writing too: a wait of 0.2 s
  # that starts no process (the guard runs for as long as the script).
  exec {tick}<> <(:)
  while lanes_same "$1" "$2"; do read -rt 0.2 -u "$tick" || true; done
  lanes_end
  if [ "$lanes_ended" -gt 0 ]; then
    echo "scripts/test (process $1) ended without ending the builds beside it;" \
      "its guard resumed and ended $lanes_ended of their processes" >&2
  fi
}

lane() {
  lanes_guard_start
  rm -f "$lanes_dir/$1.end"
  lane_started[$1]=$(date +%s)
  set -m
  (
    export KESTRUNE_LANE=$lanes_mark
    renice -n 19 -p "$BASHPID" >/dev/null
    if [ "${3:-}" = idle ]; then chrt --idle -p 0 "$BASHPID"; fi
    set -e
    "$2"
    date +%s >"$lanes_dir/$1.end"
  ) >"$lanes_dir/$1.log" 2>&1 &
  lane_pid[$1]=$!
  set +m
  lane_id[$1]=""
  if lanes_record "${lane_pid[$1]}"; then lane_id[$1]=$REPLY; fi
}
lane_wait() {
  local status=0 end pid id=${lane_id[$1]}
  # (Once the lane has ended, its id may be another process's.)
  if lanes_same "${id%:*}" "${id#*:}"; then
    for pid in $(pgrep -g "${lane_pid[$1]}"); do
      chrt --other -p 0 "$pid" 2>/dev/null || true
      renice -n 0 -p "$pid" >/dev/null 2>&1 || true
    done
  fi
  wait "${lane_pid[$1]}" || status=$?
  unset "lane_pid[$1]" "lane_id[$1]"
  cat "$lanes_dir/$1.log"
  if [ $status -ne 0 ]; then
    echo "scripts/test: $1 failed (exit status $status; output above, and in $lanes_dir/$1.log)" >&2
    exit 1
  fi
  end=$(cat "$lanes_dir/$1.end")
  echo "== $1, beside: $((end - ${lane_started[$1]})) s"
}

# proc_children: proc_kids[PID] becomes the ids of PID's children, for
# every process.
proc_children() {
  local file pid
  proc_kids=()
  for file in /proc/[0-9]*/stat; do
    pid=${file#/proc/}
    pid=${pid%/stat}
    if proc_stat "$pid"; then proc_kids[${proc_fields[1]}]+=" $pid"; fi
  done
}
# lanes_pause goes down the lanes' trees a generation at a time: it records
# and stops each process of one, waits until they have stopped (a fork
# under way when the signal came adds its child first; at most 1 s, for a
# process waiting on a device), then takes their children.
lanes_pause() {
  local generation=() stopped next pid id deadline
  local -A proc_kids=()
  for id in "${lane_id[@]}"; do
    if lanes_same "${id%:*}" "${id#*:}"; then generation+=("${id%:*}"); fi
  done
  while [ ${#generation[@]} -gt 0 ]; do
    stopped=()
    for pid in "${generation[@]}"; do
      lanes_record "$pid" || continue
      lanes_stopped+=("$REPLY")
      if kill -STOP "$pid" 2>/dev/null; then stopped+=("$pid"); fi
    done
    deadline=$((${EPOCHREALTIME//[!0-9]/} + 1000000))
    for pid in "${stopped[@]}"; do
      while proc_stat "$pid" && [[ ${proc_fields[0]} == [RSD] ]] &&
        [ "${EPOCHREALTIME//[!0-9]/}" -lt $deadline ]; do :; done
    done
    proc_children
    next=()
    # shellcheck disable=SC2206  # lists of process ids
    for pid in "${stopped[@]}"; do next+=(${proc_kids[$pid]:-}); done
    generation=("${next[@]}")
  done
}
lanes_resume() {
  local i entry
  for ((i = ${#lanes_stopped[@]} - 1; i >= 0; i--)); do
    entry=${lanes_stopped[$i]}
    if lanes_same "${entry%:*}" "${entry#*:}"; then kill -CONT "${entry%:*}" 2>/dev/null || true; fi
  done
  lanes_stopped=()
}

# lanes_members: lanes_found becomes "pid:start" of every live process of
# the lanes (see above).
lanes_members() {
  local -A seen=() proc_kids=()
  local pid start file todo=()
  lanes_found=()
  [ -n "$lanes_mark" ] || return 0
  if [ -f "$lanes_dir/guard.list" ]; then
    while read -r pid start; do
      if lanes_same "$pid" "$start"; then todo+=("$pid"); fi
    done <"$lanes_dir/guard.list"
  fi
  # shellcheck disable=SC2013  # paths without blanks
  for file in $(grep -lsxzF "KESTRUNE_LANE=$lanes_mark" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    todo+=("${pid%/environ}")
  done
  proc_children
  while [ ${#todo[@]} -gt 0 ]; do
    pid=${todo[-1]}
    unset 'todo[-1]'
    if [ -n "${seen[$pid]:-}" ] || ! proc_stat "$pid" || [ "${proc_fields[0]}" = Z ]; then continue; fi
    seen[$pid]=1
    lanes_found+=("$pid:${proc_fields[19]}")
    # shellcheck disable=SC2206  # a list of process ids
    todo+=(${proc_kids[$pid]:-})
  done
}
# lanes_end: lanes_ended becomes the number of processes it ended.
lanes_end() {
  local round signal entry
  local -A ended=()
  lanes_resume
  # SIGTERM first (ninja then ends its jobs and says so), SIGKILL after 2 s;
  # SIGCONT after either, since a stopped process acts on no signal but
  # SIGKILL until it goes on.
  for ((round = 0; round < 40; round++)); do
    lanes_members
    [ ${#lanes_found[@]} -gt 0 ] || break
    signal=TERM
    [ $round -lt 20 ] || signal=KILL
    for entry in "${lanes_found[@]}"; do
      if lanes_same "${entry%:*}" "${entry#*:}"; then
        kill -$signal "${entry%:*}" 2>/dev/null || true
        kill -CONT "${entry%:*}" 2>/dev/null || true
        ended[$entry]=1
      fi
    done
    sleep 0.1
  done
  lanes_ended=${#ended[@]}
  if [ -n "$lanes_guard" ] && lanes_same "${lanes_guard%:*}" "${lanes_guard#*:}"; then
    kill "${lanes_guard%:*}" 2>/dev/null || true
  fi
}
