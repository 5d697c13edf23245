#!/usr/bin/env bash
# The Windows program under Wine on a virtual display, used as a person uses
# it (xdotool clicks and keys, tesseract reads, pixels of the screen):
#   program_use_win.sh WINE_RUN PREFIX HELPER PROGRAM LINUX_PROGRAM
# The program runs from a folder with a name outside ASCII; its main window
# bears the program's icon and draws the main page, the docked preview and
# the settings page pixel for pixel as the Linux program (LINUX_PROGRAM, on
# a display of its own of the same size) draws them: the same embedded
# fonts, the same texts. "Load File"
# opens the system's file dialog (Wine's), titled "Kestrune | Select game
# files to load" with the two game filters; the typed path of the test game
# loads its four assets. Selected rows preview: the image's four coloured
# quadrants are on the screen, the model's counts (the viewport draws
# through Wine's Vulkan), the empty material, the sound (through Wine's
# PulseAudio driver to a silent sink of the test's own, which plays in real
# time) with its channels and rate, playing at once, paused with its button,
# sought with its slider while paused (it stays paused), played on to its
# end and, played again, from its start; the row menu
# (the system's popup, keys pick its entries) previews raw bytes as text and
# as hex, and copies a cell; Ctrl+C copies the selected names to the system
# clipboard; Ctrl+F focuses the search; "e" exports the selection beside
# the program. The test game lies in a folder named in CJK, with accents
# and a character outside the BMP: it loads by its path typed into the
# dialog and by a drop of its two containers together. "Browse" picks an
# export folder so named, typed into the system's folder dialog: the
# settings page shows it and "e" exports there. Alt+F4 ends the program
# with exit status 0 and no crash report.
. "$(dirname "$0")/window_user_win.sh"

linux_program=$5
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.$(uname -m).json}
status_at="580 60 400 30"
games="$work/ゲーム Café 𝄞"
picked="$work/出力 Café 𝄞"
mkdir -p "$picked"
# Its Windows path as a JSON string's content.
picked_json=$(windows_path "$picked" | sed 's/\\/\\\\/g')

# Sound output in real time, silently: a PulseAudio server of the test's
# own with a null sink, the only output of Wine (its ALSA and OSS drivers
# off). (ALSA's null device would take a sound faster than it plays.)
mkdir -p "$work/pulse"
HOME=$work/pulse PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/pulse \
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --realtime=no --high-priority=no \
  --load="module-null-sink sink_name=silent" \
  --load="module-native-protocol-unix socket=$work/pulse/socket auth-anonymous=1" >"$work/pulse.log" 2>&1 &
others="$others $!"
export PULSE_SERVER=unix:$work/pulse/socket
export KESTRUNE_WINE_DLLOVERRIDES=winealsa.drv,wineoss.drv=d

# The characters outside ASCII that the test types, each on a key of its
# own that had none, before Wine reads the keyboard. (xdotool would map a
# spare key to each for a moment only, and Wine looks the key up again
# when it turns it into a character, too late.)
set -- $(xmodmap -pke | sed -n 's/^keycode *\([0-9]*\) = *$/\1/p')
for symbol in U51FA U529B U30B2 U30FC U30E0 eacute U1D11E; do
  [ $# -gt 0 ] || failed "no free key for $symbol"
  xmodmap -e "keycode $1 = $symbol $symbol"
  shift
done

# linux_pictures: the Linux program of the release build, with the same
# window size and theme, on a display of its own, draws the pictures the
# Windows program's must match: the main page ("0 assets loaded"), the
# docked preview of no asset and the settings page, whose settings file
# names the export folder that "Browse" picks later (the Windows path as
# text; the other settings at their defaults). The pointer rests at a spot
# that highlights nothing.
rest_pointer() { xdotool mousemove $((main_x + 500)) $((main_y + 351)); }
# steady_shot FILE: pictures until two in a row are the same (at most 20 s).
steady_shot() {
  shot "$1"
  for _ in $(seq 40); do
    sleep 0.5
    shot "$work/next.png"
    [ "$(compare -metric AE "$1" "$work/next.png" null: 2>&1)" = 0 ] && return 0
    mv "$work/next.png" "$1"
  done
  failed "the Linux program's window does not settle"
}
linux_pictures() {
  local config=$work/linux/Halvgrim/ToolCrate/config linux
  failed() { echo "$1"; cat "$work/linux.out" 2>/dev/null; exit 1; }
  mkdir -p "$config"
  printf '%s' '{"version":1,"load_settings":31,"model_settings":32,"model_material_processing":"InModelFolder",' \
    '"anim_settings":2,"audio_settings":1,"image_file_type":"Png","image_normal_map_processing":"OpenGl",' \
    "\"output_directory\":\"$picked_json\"," \
    '"preview_controls":"Maya","preview_overlay":true,"auto_scale":true,"far_clip":10000,' \
    '"preview_window":false,"custom_scale":null,"volume":30,"anim_bake":false}' >"$config/kestrune.dat"
  [ -x "$linux_program" ] || failed "no Linux program $linux_program (build the release preset first)"
  XDG_CONFIG_HOME=$work/linux XDG_DATA_HOME=$work/linux "$linux_program" >"$work/linux.out" 2>&1 &
  linux=$!
  wait_main_window $linux
  rest_pointer
  wait_text $status_at "0 assets loaded" || failed "the Linux program: $read_text"
  steady_shot "$work/linux-main.png"
  click 500 351
  keys p
  wait_text 496 98 200 25 "Asset Preview" || failed "the Linux program's preview: $read_text"
  steady_shot "$work/linux-preview.png"
  keys p
  click 922 24
  xdotool mousemove $((main_x + 600)) $((main_y + 600))
  wait_text 282 75 200 30 "General Settings" || failed "the Linux program's settings: $read_text"
  steady_shot "$work/linux-settings.png"
  rest_pointer
  kill $linux
  wait $linux 2>/dev/null || true
}
# same_as_linux PAGE: new shots until the main window is the Linux
# program's picture of PAGE, no pixel more than 2 % off (a few glyph edges
# are up to 2 % apart), for at most 20 s. Else the Linux picture and the
# difference are kept beside the failed test's screen.
same_as_linux() {
  local deadline=$(($(date +%s) + 20)) differ
  while :; do
    shot
    differ=$(compare -metric AE -fuzz 2% "$work/main.png" "$work/linux-$1.png" "$work/difference.png" 2>&1)
    [ "$differ" = 0 ] && return 0
    if [ "$(date +%s)" -ge "$deadline" ]; then
      if [ -n "${KESTRUNE_WINE_ARTEFACT:-}" ]; then
        mkdir -p "$(dirname "$KESTRUNE_WINE_ARTEFACT")"
        cp "$work/linux-$1.png" "${KESTRUNE_WINE_ARTEFACT%.png}-linux-$1.png"
        cp "$work/difference.png" "${KESTRUNE_WINE_ARTEFACT%.png}-difference-$1.png"
      fi
      failed "the $1 is not drawn as by the Linux program: $differ pixels differ"
    fi
    sleep 0.3
  done
}

# The Linux pictures on a display of their own (Xvfb picks a free one),
# while the Windows program starts.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -noreset 9>"$work/display" >/dev/null 2>&1 &
others="$others $!"
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || failed "no display for the Linux program"
(
  export DISPLAY=:$(cat "$work/display")
  linux_pictures
) >"$work/linux-pictures.out" 2>&1 &
linux_job=$!
others="$others $linux_job"

game=$(helper game "$(windows_path "$games/wolf")" 1 | tr -d '\r')
[ -f "$games/wolf/base/chunk1.index" ] || failed "the helper wrote no game: $game"
for _ in $(seq 100); do [ -S "$work/pulse/socket" ] && break; sleep 0.1; done
[ -S "$work/pulse/socket" ] || failed "no sound server: $(cat "$work/pulse.log")"

start_program "Kestrune プログラム"
wait_text $status_at "0 assets loaded" || failed "the main window does not show \"0 assets loaded\": $read_text"

# The window's icon is the program's own: the executable's icon, as Wine's
# X11 driver hands it on (_NET_WM_ICON, ARGB: its frame in the accent colour
# 0xFF279BD4 = 4280785876, where Wine's default icon has none).
icons=$(helper icon "Kestrune v0.1.0" | tr -d '\r')
[ "$icons" = "executable icon: present" ] || failed "the program's icon: $icons"
xprop -id "$main" -notype 32c _NET_WM_ICON | tr ',' '\n' | grep -qx ' *4280785876' ||
  failed "the main window's icon is not the program's: $(xprop -id "$main" _NET_WM_ICON | head -n 3)"

# The theme: the window's background.
shot
[ "$(pixel 600 598)" = "17,17,17" ] || failed "the window's background is $(pixel 600 598), not #111111"

# The main page and the docked preview of no asset ("p"), as on Linux. The
# preview stays open for the rows selected later.
wait $linux_job || failed "no pictures of the Linux program: $(cat "$work/linux-pictures.out")"
rest_pointer
same_as_linux main
click 500 351
open_preview
same_as_linux preview
echo "main page and preview: as drawn by the Linux program"

# "Load File": the system's dialog, its filters, the typed path (outside
# ASCII: the keys mapped above).
click 48 598
title="Kestrune | Select game files to load"
[ -n "$(find_window "$title")" ] || failed "no dialog titled \"$title\""
filters=$(helper choices "$title" | tr -d '\r')
expected_filters="Wolfenstein (WNO/WOB) Resource Files (*.index)
Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)"
[ "$filters" = "$expected_filters" ] || failed "the dialog's filters: $filters"
type_into_dialog "$title" "$game"
wait_text $status_at "4 assets loaded" || failed "loading through the dialog: $read_text"
[ "$(read_at 8 128 340 26)" = "textures/quadrants" ] || failed "first row: $(read_at 8 128 340 26)"
echo "loaded through the dialog: $game"

# A selected row in the docked preview: the image's quadrants.
click 100 140
# The information box of the viewport: line N (blanks left out), or the
# number of its value (Courier's digits read alone, as digits).
info_line() { read_at 496 $((130 + 25 * $1)) 300 25 | tr -d ' '; }
info_number() {
  convert "$work/main.png" -crop "80x25+594+$((130 + 25 * $1))" +repage -colorspace gray -negate -scale 200% \
    "$work/part.png"
  OMP_THREAD_LIMIT=1 timeout 20 tesseract "$work/part.png" - --psm 7 -c tessedit_char_whitelist=0123456789 2>/dev/null |
    tr -d ' \n'
}
# wait_info N TEXT [NUMBER]: takes new shots until line N reads TEXT (or,
# given NUMBER, its value reads NUMBER), for at most 40 s.
wait_info() {
  local deadline=$(($(date +%s) + 40)) line
  while :; do
    shot
    if [ $# -ge 3 ]; then line="$2$(info_number "$1")"; else line=$(info_line "$1"); fi
    [ "$line" = "$2${3:-}" ] && return 0
    [ "$(date +%s)" -lt "$deadline" ] || failed "preview line $1 is \"$line\", not \"$2${3:-}\""
    sleep 0.3
  done
}
wait_info 0 "Name:quadrants"
wait_info 1 "Width:" 64
for point in "715 318 255,0,0" "748 318 0,255,0" "715 350 0,0,255" "748 350 255,255,255"; do
  read -r x y colour <<<"$point"
  [ "$(pixel $x $y)" = "$colour" ] || failed "the image at ($x, $y) is $(pixel $x $y), not $colour"
done
# The selected row in the theme's accent colour.
[ "$(pixel 300 140)" = "39,155,212" ] || failed "the selected row is $(pixel 300 140), not the accent #279BD4"
echo "image preview: the four quadrants"

# Arrow down: the material (no images), then the model.
keys Down
wait_info 0 "Name:stone"
wait_info 2 "Usage:Unknown"
keys Down
wait_info 0 "Name:quad"
wait_info 1 "Meshes:" 1
wait_info 2 "Verts:" 4
wait_info 3 "Tris:" 2
echo "material and model previews"

# The sound: decoded and opened on the output device.
keys Down
left_at="494 519 300 24"
right_at="780 519 196 24"
wait_text $right_at "2 Ch, 44100" || failed "the sound preview's status: $read_text ($(read_at $left_at)); $(cat "$work/pulse.log")"
echo "sound preview: $(read_at $left_at), $read_text"

# Its controls (the sound lasts 40 s): the button shows the pause glyph
# while the sound plays, else the play glyph; the slider's track runs from
# x = 538 to 890 (0 to 40 s); the time text is "hh:mm:ss".
time_at="898 481 80 24"
# The glyph of the last shot: "pause" (two bars) or "play" (a triangle),
# told by the gap between the bars and the top of the right bar, which the
# triangle leaves dark.
glyph() {
  local gap bar
  gap=$(pixel 514 492)
  bar=$(pixel 518 488)
  if [ "${gap%%,*}" -lt 80 ] && [ "${bar%%,*}" -ge 80 ]; then
    echo pause
  elif [ "${gap%%,*}" -ge 80 ] && [ "${bar%%,*}" -lt 80 ]; then
    echo play
  else
    echo "neither glyph ($gap, $bar)"
  fi
}
# controls FILE: the controls row of the last shot (button, slider, time).
controls() { convert "$work/main.png" -crop 482x48+494+469 +repage "$1"; }
# wait_glyph GLYPH [FILE]: new shots until the button shows GLYPH (and the
# controls row differs from the picture FILE), for at most 30 s.
wait_glyph() {
  local deadline=$(($(date +%s) + 30))
  while :; do
    shot
    if [ "$(glyph)" = "$1" ]; then
      [ $# -lt 2 ] && return 0
      controls "$work/now.png"
      [ "$(compare -metric AE "$2" "$work/now.png" null: 2>&1)" != 0 ] && return 0
    fi
    [ "$(date +%s)" -lt "$deadline" ] ||
      failed "no $1 glyph on the sound's button${2:+ with its controls changed} (it shows: $(glyph))"
    sleep 0.2
  done
}
# press X Y: a click there, then the pointer away from the controls.
press() {
  click "$1" "$2"
  sleep 0.2
  xdotool mousemove $((main_x + 700)) $((main_y + 300))
}
# Playing from the start (the shot that read its status), then paused.
[ "$(glyph)" = pause ] || failed "the sound does not play: $(glyph), $(read_at $time_at)"
press 513 493
wait_glyph play
read_text=$(read_at $time_at)
[[ $read_text =~ ^00:00:[0-3][0-9]$ ]] || failed "the sound paused at $read_text"
echo "played, paused at $read_text"
# To 38.5 s while paused: it stays paused there (the same pixels a second
# later).
press 877 493
wait_text $time_at "00:00:38" || failed "the sound after a seek to 38.5 s: $read_text"
[ "$(glyph)" = play ] || failed "the seek started the paused sound: $(glyph)"
controls "$work/sought.png"
sleep 1
shot
controls "$work/later.png"
[ "$(compare -metric AE "$work/sought.png" "$work/later.png" null: 2>&1)" = 0 ] ||
  failed "the paused sound moved on after the seek: $(read_at $time_at)"
echo "sought while paused: 00:00:38"
# Played on to its end, where the button shows the play glyph again.
press 513 493
wait_glyph play "$work/sought.png"
read_text=$(read_at $time_at)
[ "$read_text" = "00:00:40" ] || failed "the sound stopped at $read_text, not at its end"
echo "played to the end: 00:00:40"
# Played again: from the start. (Then paused: the rest needs no sound.)
press 513 493
wait_glyph pause
read_text=$(read_at $time_at)
[[ $read_text =~ ^00:00:0[0-9]$ ]] || failed "the sound played again at $read_text"
echo "played again from the start: $read_text"
press 513 493

# The row menu: Preview > Asset (Raw) on the material (text) and the image
# (hex); Copy > Type on the sound.
row_menu() {
  local row=$1
  shift
  click 100 $((140 + 28 * row)) 3
  sleep 1
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.3
  done
}
row_menu 1 Down Down Right Down Return
wait_text $right_at "Lines: 3" || failed "the material's raw preview: $read_text"
[ "$(read_at $left_at)" = "Name: stone" ] || failed "the raw preview's name: $(read_at $left_at)"
row_menu 0 Down Down Right Down Return
wait_text $right_at "Size: 0x4048" || failed "the image's raw preview: $read_text"
echo "raw previews: text and hex"
row_menu 3 Down Down Down Right Down Return
copied=$(helper clipboard | tr -d '\r')
[ "$copied" = "Sound" ] || failed "Copy > Type put \"$copied\" on the clipboard"

# Ctrl+C with rows 0 and 2 selected (a click, then a Ctrl+click).
click 100 140
sleep 0.5
xdotool mousemove $((main_x + 100)) $((main_y + 196)) keydown ctrl
sleep 0.3
xdotool click 1
sleep 0.3
xdotool keyup ctrl
sleep 0.5
chord ctrl c
sleep 0.5
# (Windows text has CR LF line ends: SDL writes the names' line feeds so.)
copied=$(helper clipboard)
[ "$copied" = $'textures/quadrants\r\nmodels/quad' ] || failed "Ctrl+C put \"$copied\" on the clipboard"
echo "clipboard: the two selected names"

# Ctrl+F, then typing searches.
chord ctrl f
sleep 0.3
xdotool type --delay 50 "quad"
wait_text $status_at "Showing 2 assets out of 4 loaded" || failed "the search: $read_text"
chord ctrl f
xdotool key --delay 100 BackSpace BackSpace BackSpace BackSpace
wait_text $status_at "4 assets loaded" || failed "the cleared search: $read_text"

# "e": the first row's image exported into FOLDER.
export_image() {
  click 100 140
  keys e
  for _ in $(seq 100); do
    [ -f "$1/images/textures/quadrants.png" ] && break
    sleep 0.3
  done
  find "$1" -type f | sed "s|$1/||" | sort
  [ -f "$1/images/textures/quadrants.png" ] || failed "no exported image in $1"
}
# (Without a chosen folder: beside the program.)
export_image "$work/Kestrune プログラム/exported_files"

# The game's two containers (one material more in the second) in one
# drop, which one load takes.
helper drop "Kestrune v0.1.0" "$game" "${game%chunk1.index}chunk2.index" >/dev/null || failed "the drop failed"
wait_text $status_at "5 assets loaded" || failed "after the drop: $read_text"
echo "dropped: $game"

# "Browse" on the settings page: the folder outside ASCII typed into the
# system's folder dialog. The page then shows it as the Linux program
# shows that name (the embedded fonts draw the characters they lack as
# U+FFFD, on both), the settings file holds it, and "e" exports there.
click 922 24
click 796 398
type_into_dialog "Kestrune | Select an export directory" "$(windows_path "$picked")"
xdotool mousemove $((main_x + 600)) $((main_y + 600))
same_as_linux settings
grep -qF "\"output_directory\":\"$picked_json\"" "$config/kestrune.dat" ||
  failed "the settings file: $(cat "$config/kestrune.dat")"
echo "export folder picked: $(windows_path "$picked")"
click 922 24
export_image "$picked"

close_program
exit 0
