#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, headless, in a private
# Wine prefix (made on first use):
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# With KESTRUNE_WINE_DISPLAY=1 the program runs on the X display of
# $DISPLAY instead (a window test, under xvfb-run): the prefix's Wine server
# is started with that display and ended with the program, so the prefix
# must serve one such test at a time. If the program fails and
# KESTRUNE_WINE_ARTEFACT names a file, the last picture of the screen taken
# while it ran (one every 2 s) is kept there. With KESTRUNE_WINE_BESIDE=1 as
# well the program runs beside the test's own (a helper that drops files on
# its window, reads the clipboard...): in the same prefix, on the same
# display, and the Wine server is left running.
#   wine-run.sh PREFIX --start   starts the prefix's Wine server and services
#   wine-run.sh PREFIX --stop    ends them
# Wine starts its services (winedevice, plugplay...) with the first program
# and ends them a while after the last; started by a test, they would hold
# its output pipe open, and CTest would wait for them. --start starts them
# apart, with no output, and keeps them until --stop.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...] | --start | --stop" >&2
  exit 2
fi
export WINEPREFIX=$1
shift
wine=${KESTRUNE_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine=$candidate; break; fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine64 found (scripts/setup-deps installs it)" >&2
  exit 127
fi
export WINEDEBUG=-all
# No Mono or Gecko installer, no window from the prefix set-up; a test may
# add overrides of its own (KESTRUNE_WINE_DLLOVERRIDES, such as audio
# drivers switched off).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${KESTRUNE_WINE_DLLOVERRIDES:+;$KESTRUNE_WINE_DLLOVERRIDES}"
display=${KESTRUNE_WINE_DISPLAY:-0}
if [ "$display" = 1 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "wine-run.sh: KESTRUNE_WINE_DISPLAY=1 without a display (run under xvfb-run -a)" >&2
    exit 1
  fi
else
  export DISPLAY=
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ "$1" = --stop ]; then
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  exit 0
fi

# A new prefix is a copy of the pristine prefix wineprefix-template beside
# it, which the first one makes: Wine's set-up takes half a minute, a copy
# a second. (A prefix holds no path of its own; the copies differ from
# prefixes set up apart only in the GUIDs Wine draws.) The copy's programs
# and libraries (690 MB) are hard links to the template's, which Wine only
# reads; every other file (the registry, win.ini ...) is a copy of its own.
make_prefix() {  # PREFIX: sets it up unless it is; one set-up however many start at once
  [ -f "$1/system.reg" ] && return 0
  mkdir -p "$1"
  exec 9>"$1.lock"
  flock 9
  if [ ! -f "$1/system.reg" ]; then
    WINEPREFIX=$1 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= \
      "$wine" wineboot --init </dev/null >/dev/null 2>&1
    WINEPREFIX=$1 "$wineserver" -w
  fi
  flock -u 9
  exec 9>&-
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  template=$(dirname "$WINEPREFIX")/wineprefix-template
  if [ "$WINEPREFIX" = "$template" ]; then
    make_prefix "$WINEPREFIX"
  else
    make_prefix "$template"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX.part"
      cp -al "$template" "$WINEPREFIX.part"
      find "$WINEPREFIX.part" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
        -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ax' \) \
        -exec sh -c 'for f; do cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"; done' sh {} +
      rm -rf "$WINEPREFIX"
      mv "$WINEPREFIX.part" "$WINEPREFIX"
    fi
    flock -u 9
    exec 9>&-
  fi
fi

if [ "$1" = --start ]; then
  # A server that stays (and keeps the services) until --stop; one that
  # already runs is kept.
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  "$wine" wineboot </dev/null >/dev/null 2>&1
  exit 0
fi
# The program's output goes through a file: Wine's console host for a child
# the program ends may live on with the output handles it inherited, and
# CTest would wait for it to close them.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
if [ "$display" = 1 ] && [ "${KESTRUNE_WINE_BESIDE:-0}" != 1 ]; then
  pictures=$(mktemp -d)
  (
    # Ended, it ends the picture or pause under way first, so that no
    # picture is written into the folder while it is removed.
    trap 'kill $! 2>/dev/null; wait $! 2>/dev/null; exit 0' TERM
    while :; do
      import -silent -window root "$pictures/next.png" 2>/dev/null &
      wait $! && mv -f "$pictures/next.png" "$pictures/last.png"
      sleep 2 &
      wait $!
    done
  ) &
  photographer=$!
  # (set -e holds in the trap too: a server that already ended must not
  # turn the program's status into wineserver's.)
  trap 'kill $photographer 2>/dev/null || true; wait $photographer 2>/dev/null || true
        "$wineserver" -k 2>/dev/null || true; rm -rf "$output" "$pictures"' EXIT
fi
status=0
"$wine" "$@" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
if [ -n "${photographer:-}" ] && [ "$status" != 0 ] && [ -n "${KESTRUNE_WINE_ARTEFACT:-}" ]; then
  kill $photographer 2>/dev/null || true
  wait $photographer 2>/dev/null || true
  if [ -f "$pictures/last.png" ]; then
    mkdir -p "$(dirname "$KESTRUNE_WINE_ARTEFACT")"
    cp "$pictures/last.png" "$KESTRUNE_WINE_ARTEFACT"
    echo "wine-run.sh: the screen's last picture is in $KESTRUNE_WINE_ARTEFACT"
  fi
fi
exit "$status"
