#!/usr/bin/env bash
# ./dev demo window without a desktop: clicks through a fresh install in the
# main window on a private X server (Xvfb), as a person would: tick the
# agreement, open the custom options, press the install button, wait for
# the end. A screenshot of every card is kept in DEMO/screens. Where each
# control sits comes from the skin itself (velnora-skin-shot --boxes, laid
# out as the window lays out its cards). Ends with the installer's exit code.
set -euo pipefail
bin=${1:?usage: demo_click_through.sh BIN_DIR DEMO_DIR INSTALLER [ARG...]}
demo=${2:?}
installer=${3:?}
shift 3
shots=$demo/screens
mkdir -p "$shots"

installer_pid=
xvfb=
cleanup() {
  [ -n "$installer_pid" ] && kill "$installer_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

# -displayfd: the server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$demo/xvfb.display" 2>"$demo/xvfb.err" &
xvfb=$!
for _ in $(seq 100); do [ -s "$demo/xvfb.display" ] && break; sleep 0.1; done
[ -s "$demo/xvfb.display" ] || { echo "demo: Xvfb did not start" >&2; cat "$demo/xvfb.err" >&2; exit 1; }
export DISPLAY=:$(tr -d '\n' <"$demo/xvfb.display")
# No session bus: say so with an address that fails at once, rather than
# let a toolkit start one.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velnora-demo-session-bus
echo "== private X server $DISPLAY"

# waits until the command succeeds, at most the given tenths of a second
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
installer_log() { find "$VELNORA_PREFIX/drive_c/users" -name velnora_install.log 2>/dev/null | head -n 1; }
log_has() {
  local log
  log=$(installer_log)
  [ -n "$log" ] && grep -qF "$1" "$log"
}
shot() {
  import -window root "$shots/$1.png"
  echo "   screenshot $shots/$1.png"
}

# The control's box in a card: the main layout with the changes the window
# makes at start (title and logo tags hidden, the minimise button moved),
# the custom card shown in the window grown to 664 x 580.
boxes() {
  local card=$1 args=(--hide title_tag_label --padding mini_btn=498,16,0,0 --hide main_logo_tag_label)
  if [ "$card" = custom ]; then
    args+=(--show custom_install_card --size 664,580)
  else
    args+=(--size 664,480)
  fi
  "$bin/velnora-skin-shot" "${args[@]}" --boxes velnor_install_ui.xml "$demo/screens/.layout-$card.png"
}
boxes start >"$demo/boxes-start.txt"
boxes custom >"$demo/boxes-custom.txt"
rm -f "$demo/screens/.layout-"*.png

window_x=0 window_y=0
find_window() {
  local id geometry
  id=$(xdotool search --onlyvisible --classname '^velnora_install$' 2>/dev/null | head -n 1) || return 1
  [ -n "$id" ] || return 1
  geometry=$(xdotool getwindowgeometry --shell "$id") || return 1
  window_x=$(sed -n 's/^X=//p' <<<"$geometry")
  window_y=$(sed -n 's/^Y=//p' <<<"$geometry")
  window_height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
}
# A real pointer click in the middle of a control of the card.
click() {
  local card=$1 name=$2 box l t r b
  box=$(awk -F'\t' -v n="$name" '$1 == n { print $3; exit }' "$demo/boxes-$card.txt")
  [ -n "$box" ] || { echo "demo: no control $name in the $card card" >&2; exit 1; }
  IFS=, read -r l t r b <<<"$box"
  echo "   click $name"
  xdotool mousemove --sync $((window_x + (l + r) / 2)) $((window_y + (t + b) / 2))
  xdotool click 1
}

echo "== the main window, clicked through: ${installer##*/} $*"
VELNORA_UI_REPORT_FIRST_FRAME=1 "$installer" "$@" >"$demo/window.out" 2>&1 &
installer_pid=$!
wait_for 300 grep -q '^first-frame' "$demo/window.out" || {
  echo "demo: no window came" >&2
  cat "$demo/window.out" >&2
  exit 1
}
wait_for 100 find_window || { echo "demo: the window is not on screen" >&2; exit 1; }
shot 1_start_card
click start authorize_option
wait_for 100 log_has "report dt_clck, card install_start_card, element authorize_option"
shot 2_agreement_ticked
click start expand_label
wait_for 100 eval 'find_window && [ "$window_height" = 580 ]' || echo "demo: the custom options did not open" >&2
shot 3_custom_card
click custom install_btn
wait_for 300 log_has "report dt_imp, card installing_card" || echo "demo: no installing card" >&2
sleep 1.5
shot 4_installing_card
# The complete card shows for the moment the completion takes.
complete_or_ended() { log_has "card install_complete_card" || ! kill -0 "$installer_pid" 2>/dev/null; }
wait_for 1800 complete_or_ended || echo "demo: the install did not end in three minutes" >&2
# A shot taken as the window closed shows an empty screen: kept only when
# the window is still there after it.
if kill -0 "$installer_pid" 2>/dev/null && log_has "card install_complete_card" &&
  import -window root "$shots/5_complete_card.png" && find_window; then
  echo "   screenshot $shots/5_complete_card.png"
else
  rm -f "$shots/5_complete_card.png"
  echo "   (the window closed before the complete card could be taken)"
fi
set +e
wait "$installer_pid"
code=$?
set -e
installer_pid=
echo "== screenshots of every card: $shots"
ls -1 "$shots"
exit "$code"
