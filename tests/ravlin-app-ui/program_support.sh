# Sourced by the window tests of the program itself (program_windows.sh,
# no_display.sh and their Windows twins): what they share.

now_ms() { echo $(($(date +%s%N) / 1000000)); }
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'; }

# wait_for_hand_over MAIN POLLS: polls (20 ms apart) until no 865x570
# window is left and the window MAIN is mapped. Sets `handed_over` (empty
# when that never came) and `present_at`, the start of the last poll that
# still saw the splash (unchanged when none did).
wait_for_hand_over() {
  local polled
  handed_over=""
  for _ in $(seq "$2"); do
    polled=$(now_ms)
    if ! xwininfo -root -tree 2>/dev/null | grep -q " 865x570+"; then
      if [ "$(map_state "$1")" = IsViewable ]; then
        handed_over=$(now_ms)
        return
      fi
    else
      present_at=$polled
    fi
    sleep 0.02
  done
}

# read_main_status MAIN FOLDER TRIES: the main window draws its page: polls
# until tesseract reads "0 assets loaded" in the status text at the right of
# the search row (cut out of a picture of the window MAIN and doubled for
# the reader; pictures in FOLDER). Sets `read_text` to what was read last.
read_main_status() {
  local main_x main_y
  read -r main_x main_y < <(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
  read_text=""
  for _ in $(seq "$3"); do
    timeout 10 import -silent -window root -crop 980x625+$main_x+$main_y +repage "$2/main.png"
    convert "$2/main.png" -crop 400x30+580+60 +repage -scale 200% "$2/status.png"
    read_text=$(OMP_THREAD_LIMIT=1 timeout 20 tesseract "$2/status.png" - --psm 7 2>/dev/null)
    [ "$read_text" = "0 assets loaded" ] && return
    sleep 0.3
  done
}

# check_failed_start STATUS REPORT OUTPUT: the program, given no display it
# can reach, ended with STATUS (124: still running when timed out) and left
# the crash report REPORT (empty: none found); OUTPUT holds what it printed.
# Passes when it ended as a failed start whose report says the window
# system could not start, with no display reached.
check_failed_start() {
  local text
  if [ "$1" -eq 124 ]; then
    echo "the program was still running with no display"
    exit 1
  fi
  if [ "$1" -eq 0 ]; then
    echo "the program ended as a success with no display"
    exit 1
  fi
  if [ -z "$2" ] || [ ! -f "$2" ]; then
    echo "no crash report (exit status $1)"
    cat "$3"
    exit 1
  fi
  # The report is XORed with a fixed 8-letter key.
  text=$(perl -0777 -ne 'my @k = unpack("C*", "quorlent"); my @b = unpack("C*", $_); print pack("C*", map { $b[$_] ^ $k[$_ % 8] } 0..$#b);' "$2")
  case "$text" in
    *"the window system could not start"*"no display could be reached"*) echo "ended with: ${text%%$'\n'*}..." ;;
    *) echo "unexpected report:"; printf '%s\n' "$text" | head -n 5; exit 1 ;;
  esac
}

# check_clean_exit PID CONFIG: after the main window was asked to close, the
# Windows program (its wine-run.sh, PID, a child of the calling script) ends
# within 30 s with exit status 0 and leaves no crash report in the folder
# CONFIG; otherwise the caller's `failed` is called.
check_clean_exit() {
  local status=""
  for _ in $(seq 300); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      status=$?
      break
    fi
    sleep 0.1
  done
  [ -n "$status" ] || failed "the program still runs 30 s after its main window was closed"
  [ ! -e "$2/kestrune.crash" ] || failed "the program left a crash report (exit status $status)"
  [ "$status" -eq 0 ] || failed "the program ended with status $status"
  echo "closed: exit status 0, no crash report"
}

# fail_with_screen MESSAGE OUTPUT: prints MESSAGE, keeps a picture of the
# screen in $KESTRUNE_WINE_ARTEFACT (when set) and prints the program's
# output (the file OUTPUT); exits 1.
fail_with_screen() {
  echo "$1"
  if [ -n "${KESTRUNE_WINE_ARTEFACT:-}" ]; then
    mkdir -p "$(dirname "$KESTRUNE_WINE_ARTEFACT")"
    timeout 10 import -silent -window root "$KESTRUNE_WINE_ARTEFACT" 2>/dev/null &&
      echo "the screen: $KESTRUNE_WINE_ARTEFACT"
  fi
  echo "program output:"
  cat "$2" 2>/dev/null
  exit 1
}
