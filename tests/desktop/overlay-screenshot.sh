#!/usr/bin/env bash
# The whole app on two monitors under a compositing manager, fed real hook processes: the
# right monitor's overlay draws each of its glimmets in its own colour. Run through
# with-display.sh with the glimmmets executable as $1; the screenshot is kept as
# $GLIMMETS_SHOT (default overlay-screenshot.png in the working folder).
set -euo pipefail
app=${1:?usage: overlay-screenshot.sh GLIMMMETS}
shot=${GLIMMETS_SHOT:-$PWD/overlay-screenshot.png}
if [ "${GLIMMETS_TEST_MONITORS:-}" != 2 ]; then
  echo "one monitor only: nothing on a right monitor to look at"
  exit 0
fi

home=$(mktemp -d /tmp/glimmets-shot-XXXXXX)
children=()
cleanup() {
  for child in "${children[@]}"; do kill "$child" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home USER=glimmets-shot GLIMMETS_SOCKET=shot.sock
unset XDG_CONFIG_HOME

# Every glimmet goes to the second monitor, 1280x1024 at 1920,0; each setup has a colour.
colours=(C0392B 27AE60 2E86C1)
mkdir -p "$home/work" "$home/.config/dev.vantrel.glimmmets"
printf '%s' '{"screen":{"name":"DUMMY1","token":"DUMMY1","width":1280,"height":1024,"x":1920,"y":0},"screens":{},"paranoid":false}' \
  >"$home/.config/dev.vantrel.glimmmets/prefs.json"
for i in "${!colours[@]}"; do
  mkdir -p "$home/setup-$i"
  printf '{"glimmet":{"color":"#%s"}}\n' "${colours[$i]}" >"$home/setup-$i/glimmets.json"
done

xcompmgr >/dev/null 2>&1 &
children+=($!)
trayer --edge top --align right --height 24 --widthtype request >/dev/null 2>&1 &
children+=($!)
"$app" >"$home/app.log" 2>&1 &
children+=($!)

# Waits for a condition, checking every 0.2 s; the limit only guards against a hang.
wait_for() {
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

if ! wait_for test -S "$home/.glimmets/shot.sock"; then
  echo "the app never listened:" >&2
  cat "$home/app.log" >&2
  exit 1
fi

for i in "${!colours[@]}"; do
  printf '{"hook_event_name":"SessionStart","session_id":"shot-%s","cwd":"%s"}' "$i" "$home/work" |
    "$app" hook --config-dir "$home/setup-$i"
done

# A screenshot, kept as $shot: the right monitor's bottom band in it, as pixel text, must
# hold every colour. The picture kept is the last one looked at, for people to see.
all_colours_shown() {
  local pixels
  import -display "$DISPLAY" -window root "$shot" 2>/dev/null || return 1
  pixels=$(convert "$shot" -crop 1280x200+1920+824 +repage -depth 8 txt:- 2>/dev/null) || return 1
  for colour in "${colours[@]}"; do
    grep -qi "#$colour" <<<"$pixels" || return 1
  done
}

if ! wait_for all_colours_shown; then
  echo "the right monitor's overlay does not show every glimmet's colour (screenshot: $shot)" >&2
  cat "$home/app.log" >&2
  exit 1
fi
echo "every glimmet shows in its colour on the right monitor (screenshot: $shot)"
