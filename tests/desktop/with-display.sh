#!/usr/bin/env bash
# Runs a command on an X server of its own: two monitors side by side (Xorg with the
# dummy driver: DUMMY0 1920x1080 at 0,0, primary; DUMMY1 1280x1024 at 1920,0), or one
# 1920x1080 monitor under Xvfb where Xorg cannot start. GLIMMETS_TEST_MONITORS tells the
# command which it got (GLIMMETS_TEST_ONE_MONITOR=1 asks for Xvfb). The server picks a
# free display number itself. GLIMMETS_TEST_WM=openbox runs Debian's openbox on it, with
# its stock configuration, before the command; without it no window manager runs.
set -uo pipefail
scratch=$(mktemp -d /tmp/glimmets-x-XXXXXX)
server=
manager=
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits for the server to write its display number, then for it to answer: a minute at
# most, for a loaded machine; a server that dies ends the wait at once.
wait_for_server() {
  for _ in $(seq 600); do
    if [ -s "$scratch/display" ]; then
      display=":$(head -n1 "$scratch/display")"
      xdpyinfo -display "$display" >/dev/null 2>&1 && return 0
    fi
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

cat >"$scratch/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
CONF

monitors=0
if [ "${GLIMMETS_TEST_ONE_MONITOR:-}" != 1 ] && command -v Xorg >/dev/null; then
  Xorg -displayfd 3 -noreset -nolisten tcp -config "$scratch/xorg.conf" -logfile "$scratch/xorg.log" \
    3>"$scratch/display" >/dev/null 2>&1 &
  server=$!
  if wait_for_server && xrandr -display "$display" --addmode DUMMY1 1280x1024 &&
    xrandr -display "$display" --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary \
      --output DUMMY1 --mode 1280x1024 --pos 1920x0; then
    monitors=2
  else
    kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; server=
  fi
fi
if [ "$monitors" = 0 ]; then
  : >"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  server=$!
  wait_for_server || { echo "no X server could be started" >&2; exit 1; }
  monitors=1
fi

export DISPLAY=$display GLIMMETS_TEST_MONITORS=$monitors

# A window manager has taken over once it names its check window on the root window.
case "${GLIMMETS_TEST_WM:-}" in
  "") ;;
  openbox)
    command -v openbox >/dev/null || { echo "no openbox (scripts/install-deps installs it)" >&2; exit 1; }
    mkdir -p "$scratch/config"
    XDG_CONFIG_HOME="$scratch/config" openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml \
      >"$scratch/openbox.log" 2>&1 &
    manager=$!
    for _ in $(seq 600); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      kill -0 "$manager" 2>/dev/null || break
      sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
      { echo "openbox did not start:" >&2; cat "$scratch/openbox.log" >&2; exit 1; }
    ;;
  *) echo "GLIMMETS_TEST_WM=$GLIMMETS_TEST_WM: only openbox is known" >&2; exit 1 ;;
esac
export QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
export QT_LOGGING_RULES="qt.webenginecontext.info=false"
"$@"
