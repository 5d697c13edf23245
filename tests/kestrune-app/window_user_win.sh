# Sourced by the window tests of the Windows program under Wine that use it
# as a person would (program_use_win.sh ...): start it on the test's
# display, find its main window, click, type, read its texts (tesseract) and
# pixels (ImageMagick) and run the window helper beside it.
#   WINE_RUN PREFIX HELPER PROGRAM: the script's arguments.
# The program runs as a copy in a temporary folder: the export folder beside
# it is the test's own. Its windows are found by their sizes in pixels,
# `main_size` and `splash_size` (980x625 and 865x570 unless the test set
# them: at another display scale they are that many times larger).
set -u
main_size=${main_size:-980x625}
splash_size=${splash_size:-865x570}
wine_run=$1
prefix=$2
helper=$3
program=$4
here=$(dirname "$0")
. "$here/../ravlin-app-ui/need_display.sh"
. "$here/../ravlin-app-ui/program_support.sh"
# Wine reads arguments and prints in the locale's character set.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
config="$prefix/drive_c/users/$(id -un)/AppData/Roaming/Halvgrim/ToolCrate/config"
rm -rf "$config"
pid=""
# Processes the test starts beside the program (servers, reference
# programs), ended with it.
others=""
trap 'for p in $pid $others; do kill $p 2>/dev/null; wait $p 2>/dev/null; done; "$wine_run" "$prefix" --stop; rm -rf "$work"' EXIT

# serve: starts the prefix's Wine server and services on this display, with
# the test's settings, once for the whole test (at the first helper run or
# the program's start): a helper run before the program then starts no Wine
# session of its own. The program's run ends the server with the program.
serve() {
  [ -e "$work/served" ] && return 0
  "$wine_run" "$prefix" --start
  : >"$work/served"
}

# The Windows path (Z:\...) of a host path.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

failed() { fail_with_screen "$1" "$work/out"; }

# helper ARGUMENTS...: the window helper, beside the running program, in
# the Wine server the test started (serve).
helper() {
  serve
  KESTRUNE_WINE_BESIDE=1 KESTRUNE_WINE_ARTEFACT= timeout 120 "$wine_run" "$prefix" "$helper" "$@"
}

# wait_main_window PID: waits (up to 90 s: Wine starts slowly on a busy
# machine) for the main window of the program PID to be shown, the splash
# gone, and sets `main`, `main_x`, `main_y`.
wait_main_window() {
  local windows
  main=""
  for _ in $(seq 900); do
    windows=$(xwininfo -root -tree 2>/dev/null | grep '"Kestrune v0.1.0"')
    main=$(printf '%s\n' "$windows" | grep " $main_size+" | awk '{print $1}')
    if [ -n "$main" ] && [ "$(map_state "$main")" = IsViewable ] &&
      ! printf '%s\n' "$windows" | grep -q " $splash_size+"; then
      break
    fi
    main=""
    kill -0 "$1" 2>/dev/null || failed "the program ended before its main window showed"
    sleep 0.1
  done
  [ -n "$main" ] || failed "no main window within 90 s"
  read -r main_x main_y < <(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
}

# start_program: a copy of the program's folder in $work/<name>, started
# there; waits for its main window (wait_main_window).
start_program() {
  local folder=$work/$1
  mkdir -p "$folder"
  cp -r "$(dirname "$program")"/*.exe "$(dirname "$program")"/*.dll "$folder"/
  serve
  KESTRUNE_WINE_ARTEFACT= "$wine_run" "$prefix" "$folder/$(basename "$program")" >"$work/out" 2>&1 &
  pid=$!
  wait_main_window $pid
}

# shot [FILE]: a picture of the main window in $work/main.png (or FILE).
shot() { timeout 10 import -silent -window root -crop $main_size+$main_x+$main_y +repage "${1:-$work/main.png}"; }

# read_at X Y W H: the text tesseract reads in that part of the main window
# (the last shot), doubled for the reader.
read_at() {
  convert "$work/main.png" -crop "$3x$4+$1+$2" +repage -scale 200% "$work/part.png"
  OMP_THREAD_LIMIT=1 timeout 20 tesseract "$work/part.png" - --psm 7 2>/dev/null | sed -e 's/[[:space:]]*$//'
}

# wait_text X Y W H EXPECTED [SECONDS]: takes new shots until that part
# reads EXPECTED, for at most SECONDS (default 40); sets `read_text` to what
# was read last.
wait_text() {
  local deadline=$(($(date +%s) + ${6:-40}))
  read_text=""
  while :; do
    shot
    read_text=$(read_at "$1" "$2" "$3" "$4")
    [ "$read_text" = "$5" ] && return 0
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.3
  done
}

# pixel X Y: the colour of that pixel of the main window (last shot), as
# "R,G,B".
pixel() {
  convert "$work/main.png" -crop "1x1+$1+$2" +repage -depth 8 txt:- | tail -n 1 |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

# click X Y [BUTTON]: a click at that point of the main window.
click() {
  xdotool mousemove $((main_x + $1)) $((main_y + $2))
  sleep 0.2
  xdotool click "${3:-1}"
}

# focus WINDOW: gives WINDOW (default: the main window) the input focus and
# waits (up to 10 s) until the X server has it there, so that no key goes
# to a window that is still losing it (a closing dialog's, say).
focus() {
  local window=$((${1:-$main}))
  for _ in $(seq 50); do
    xdotool windowfocus "$window" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && break
    sleep 0.2
  done
  sleep 0.2
}

# keys KEY...: keys pressed on the focused main window.
keys() {
  focus
  xdotool key --delay 100 "$@"
}

# chord MODIFIER KEY [WINDOW]: KEY pressed on the focused main window (or
# WINDOW) while MODIFIER is held, with pauses between, so that Wine has seen
# the modifier go down (and not yet up) when the key comes, however busy the
# machine is.
chord() {
  focus "${3:-}"
  xdotool keydown "$1"
  sleep 0.3
  xdotool key "$2"
  sleep 0.3
  xdotool keyup "$1"
}

# open_preview: "p" until the docked preview shows its title bar; a key that
# still reached no window is pressed again (a key that arrived opens it, so
# the toggle is never pressed twice over an open panel).
open_preview() {
  for _ in 1 2 3; do
    keys p
    wait_text 496 98 200 25 "Asset Preview" 10 && return 0
  done
  failed "no docked preview after \"p\": $read_text"
}

# type_into_dialog TITLE TEXT: types TEXT into the system's file dialog of
# that title (its name box has the focus) and presses Return.
type_into_dialog() {
  local dialog
  dialog=$(find_window "$1")
  [ -n "$dialog" ] || failed "no dialog titled \"$1\""
  xdotool windowfocus "$dialog"
  sleep 1
  xdotool type --delay 20 "$2"
  sleep 0.3
  xdotool key Return
}

# find_window TITLE: the id of the viewable window of that exact title
# (empty when none within 20 s).
find_window() {
  local id
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$1\":" | awk '{print $1}' | head -n 1)
    if [ -n "$id" ] && [ "$(map_state "$id")" = IsViewable ]; then
      echo "$id"
      return
    fi
    sleep 0.2
  done
}

# close_program: Alt+F4 on the main window; the program ends with exit
# status 0 and no crash report.
close_program() {
  chord alt F4
  check_clean_exit "$pid" "$config"
  pid=""
}
