#!/usr/bin/env bash
# Runs short offline sessions of the real agents (Claude Code, Codex CLI,
# Gemini CLI) against fake_model.py on 127.0.0.1, with a recording hook
# installed for every hook event, and writes what the hooks received to
# tests/fixtures/agents/<agent>/ (and <agent>/interactive/ for the sessions run
# in a terminal).
#
# Usage: tests/agents/capture.sh [--keep] [--reinstall] [--out DIR] [SESSION...]
#   SESSION      claude-code, codex, gemini (non-interactive runs), claude-code-tui,
#                gemini-tui (interactive runs driven through tmux); default: all
#   --keep       keep the scratch folder (printed at the end)
#   --reinstall  run npm ci even when the pinned versions are already installed
#   --out DIR    write fixtures under DIR instead of tests/fixtures/agents
# CAPTURE_DUMP=1 also keeps every request body the fake model received.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
out="$repo/tests/fixtures/agents"
keep=0
reinstall=0
sessions=()
while (($#)); do
    case "$1" in
        --keep) keep=1 ;;
        --reinstall) reinstall=1 ;;
        --out) out=$2; shift ;;
        claude-code|codex|gemini|claude-code-tui|gemini-tui) sessions+=("$1") ;;
        *) echo "capture.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
((${#sessions[@]})) || sessions=(claude-code codex gemini claude-code-tui gemini-tui)

session_limit=${CAPTURE_SESSION_SECONDS:-180}
prompt="glimmets-capture: list the files here, then finish."

# ---- install the pinned agents (npm only; install scripts off, because some
# dependencies would fetch prebuilt binaries from elsewhere).
installed_matches_pins() {
    (cd "$here" && node -e '
        const pins = require("./package.json").dependencies;
        for (const [name, version] of Object.entries(pins)) {
            const got = require(`./node_modules/${name}/package.json`).version;
            if (got !== version) process.exit(1);
        }' 2>/dev/null)
}
if ((reinstall)) || ! installed_matches_pins; then
    (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund)
fi
# Claude Code's own install step only copies its native binary out of the
# platform package that npm already fetched.
if ! "$here/node_modules/.bin/claude" --version >/dev/null 2>&1; then
    (cd "$here" && node node_modules/@anthropic-ai/claude-code/install.cjs)
fi
bin="$here/node_modules/.bin"

# ---- scratch folders
root=$(mktemp -d /tmp/glimmets-capture.XXXXXX)
model_pid=""
tmux_used=0
tmux_c() { tmux -L "glimmets-capture-$$" "$@"; }
cleanup() {
    [[ -n "$model_pid" ]] && kill "$model_pid" 2>/dev/null || true
    ((tmux_used)) && tmux_c kill-server 2>/dev/null || true
    if ((keep)); then echo "scratch folder kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
mkdir -p "$root"/{home,tmp,claude,codex,bin,records,captured,work,logs}
install -m 0755 "$here/record_hook.py" "$root/bin/glimmmets"

# ---- fake model service
model_args=(--port 0 --log "$root/logs/model.jsonl")
if [[ "${CAPTURE_DUMP:-0}" == 1 ]]; then
    mkdir -p "$root/logs/requests"
    model_args+=(--dump "$root/logs/requests")
fi
python3 "$here/fake_model.py" "${model_args[@]}" >"$root/logs/model.out" 2>&1 &
model_pid=$!
port=""
for _ in $(seq 100); do
    port=$(awk '/^port /{print $2; exit}' "$root/logs/model.out")
    [[ -n "$port" ]] && break
    sleep 0.1
done
[[ -n "$port" ]] || { echo "capture.sh: the fake model did not start" >&2; exit 1; }

python3 "$here/capture_lib.py" configure "$root" "$port"

# Interactive Claude Code asks nothing first: onboarding done, the dummy key
# approved, the session's folder trusted.
python3 - "$root" <<'EOF'
import json, os, sys
root = sys.argv[1]
path = os.path.join(root, "claude", ".claude.json")
with open(path, "w", encoding="utf-8") as f:
    json.dump({"hasCompletedOnboarding": True,
               "customApiKeyResponses": {"approved": ["dummy"], "rejected": []},
               "projects": {os.path.join(root, "work", "claude-code-tui"): {
                   "hasTrustDialogAccepted": True, "hasCompletedProjectOnboarding": True}}},
              f, indent=2)
EOF

# ---- the sessions, each started from a clean environment so the hooks see
# only what the agent itself adds.
base_env=(
    PATH=/usr/local/bin:/usr/bin:/bin
    HOME="$root/home"
    TMPDIR="$root/tmp"
    LANG=C.UTF-8
    TERM=xterm-256color
    TERM_PROGRAM=glimmets-capture
    NO_COLOR=1
)
claude_env=(
    CLAUDE_CONFIG_DIR="$root/claude"
    ANTHROPIC_BASE_URL="http://127.0.0.1:$port"
    ANTHROPIC_API_KEY=dummy
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1
    DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1
)
codex_env=(CODEX_HOME="$root/codex" GLIMMETS_FAKE_KEY=dummy)
gemini_env=(
    GEMINI_API_KEY=dummy
    GOOGLE_GEMINI_BASE_URL="http://127.0.0.1:$port"
    GEMINI_CLI_TRUST_WORKSPACE=true
)

work_folder() {
    local work="$root/work/$1"
    mkdir -p "$work"
    git -C "$work" init -q
    echo "A folder for one scripted agent session." >"$work/README.txt"
    echo "$work"
}

agent_of() { echo "${1%-tui}"; }

# The hooks write into records/<agent>; each session's records move aside when
# it ends, so sessions of one agent stay apart.
finish_session() {
    local session=$1
    local agent
    agent=$(agent_of "$session")
    sleep 1  # hooks of the last event may still be writing
    if [[ -d "$root/records/$agent" ]]; then
        mv "$root/records/$agent" "$root/captured/$session"
    else
        mkdir -p "$root/captured/$session"
    fi
    # An event name the agent does not know is skipped with a warning.
    grep -h -i -E 'unknown hook event|invalid hook event name' \
        "$root/logs/$session".* >&2 2>/dev/null || true
}

# Runs "$@" in a clean environment in the session's work folder, as a process
# whose id is saved in $root/<session>.pid, so the recorded parent chains can
# be cut there. Stopped after $session_limit seconds.
run_batch() {
    local session=$1; shift
    local work
    work=$(work_folder "$session")
    (
        cd "$work"
        echo "$BASHPID" >"$root/$session.pid"
        exec env -i "${base_env[@]}" "$@" </dev/null >"$root/logs/$session.out" 2>"$root/logs/$session.err"
    ) &
    local pid=$!
    # A polling watchdog ends by itself soon after the agent does, and holds
    # none of our output open.
    (
        for ((tick = 0; tick < session_limit * 10; tick++)); do
            kill -0 "$pid" 2>/dev/null || exit 0
            sleep 0.1
        done
        echo "$session: stopped after $session_limit s" >&2
        kill "$pid" 2>/dev/null
    ) </dev/null >/dev/null 2>>"$root/logs/watchdog.err" &
    local watchdog=$!
    local status=0
    wait "$pid" || status=$?
    wait "$watchdog" 2>/dev/null || true
    echo "$session: exit status $status"
    if ((status != 0)); then tail -n 20 "$root/logs/$session.err" >&2 || true; fi
    finish_session "$session"
}

# ---- interactive sessions in a private tmux server
# start_tui SESSION VAR=VALUE... -- COMMAND...
start_tui() {
    local session=$1; shift
    local work launcher="$root/bin/launch-$session"
    local assignments=()
    while [[ $1 != -- ]]; do assignments+=("$1"); shift; done
    shift
    work=$(work_folder "$session")
    {
        echo '#!/usr/bin/env bash'
        printf 'cd %q || exit 1\n' "$work"
        printf 'echo $$ >%q\n' "$root/$session.pid"
        # The terminal's own variables come after ours, so TERM is the pane's.
        printf 'exec env -i'
        printf ' %q' "${base_env[@]}" "${assignments[@]}"
        printf ' TERM="$TERM" TMUX="$TMUX" TMUX_PANE="$TMUX_PANE"'
        printf ' %q' "$@"
        printf ' 2>%q\n' "$root/logs/$session.err"
    } >"$launcher"
    chmod +x "$launcher"
    tmux_used=1
    tmux_c new-session -d -s "$session" -x 160 -y 45 "$launcher"
}
screen_has() { tmux_c capture-pane -p -t "$1" 2>/dev/null | grep -q -E "$2"; }
record_has() { cat "$root/records/$1"/*.json 2>/dev/null | grep -q -E "$2"; }
session_gone() { ! tmux_c has-session -t "$1" 2>/dev/null; }
type_line() {
    tmux_c send-keys -t "$1" -l "$2"
    sleep 0.5
    tmux_c send-keys -t "$1" Enter
}
wait_until() {
    local limit=$1; shift
    for ((tick = 0; tick < limit * 5; tick++)); do
        "$@" && return 0
        sleep 0.2
    done
    echo "capture.sh: gave up after ${limit}s waiting for: $*" >&2
    return 1
}
end_tui() {
    local session=$1 ok=$2
    if ! session_gone "$session"; then
        tmux_c capture-pane -p -t "$session" >"$root/logs/$session.screen" 2>/dev/null || true
        tmux_c kill-session -t "$session" 2>/dev/null || true
    fi
    echo "$session: $([[ $ok == 0 ]] && echo "script completed" || echo "script failed")"
    finish_session "$session"
    return "$ok"
}

# Permission dialog (and its notification), an interruption, subagents, the
# idle notification, then /exit.
drive_claude_tui() {
    local s=claude-code-tui
    start_tui "$s" "${claude_env[@]}" -- "$bin/claude" --permission-mode default
    wait_until 30 screen_has "$s" 'for shortcuts|manual mode' &&
        type_line "$s" "$prompt" &&
        wait_until 60 record_has claude-code permission_prompt &&
        { tmux_c send-keys -t "$s" Escape; } &&
        wait_until 20 record_has claude-code 'hook_event_name.{3,5}Interrupt' &&
        type_line "$s" "continue" &&
        wait_until 120 record_has claude-code idle_prompt &&
        type_line "$s" "/exit" &&
        wait_until 30 session_gone "$s"
    end_tui "$s" $?
}

# Tool permission dialog (and its notification), refused, then /quit.
drive_gemini_tui() {
    local s=gemini-tui
    start_tui "$s" "${gemini_env[@]}" -- "$bin/gemini"
    wait_until 60 screen_has "$s" 'Type your message' &&
        type_line "$s" "$prompt" &&
        wait_until 60 record_has gemini ToolPermission &&
        { tmux_c send-keys -t "$s" Escape; } &&
        sleep 3 &&
        type_line "$s" "/quit" &&
        wait_until 30 session_gone "$s"
    end_tui "$s" $?
}

status=0
for session in "${sessions[@]}"; do
    case "$session" in
        claude-code)
            run_batch claude-code "${claude_env[@]}" "$bin/claude" -p "$prompt" ;;
        codex)
            # Automatic approval review turns on approvals, so the escalated
            # command raises a permission request.
            run_batch codex "${codex_env[@]}" "$bin/codex" exec --dangerously-bypass-hook-trust \
                --approve-for-me --skip-git-repo-check "$prompt" ;;
        gemini)
            run_batch gemini "${gemini_env[@]}" "$bin/gemini" -p "$prompt" --yolo ;;
        claude-code-tui|gemini-tui)
            if ! command -v tmux >/dev/null; then
                echo "$session: skipped, tmux is not installed" >&2
                status=1
                continue
            fi
            if [[ $session == claude-code-tui ]]; then drive_claude_tui || status=1
            else drive_gemini_tui || status=1; fi ;;
    esac
done

for session in "${sessions[@]}"; do
    agent=$(agent_of "$session")
    target="$out/$agent"
    [[ $session == *-tui ]] && target="$out/$agent/interactive"
    python3 "$here/capture_lib.py" assemble "$root" "$session" "$agent" "$target" "$here" || status=1
done
exit "$status"
