#!/usr/bin/env bash
# Runs one short offline session of each real agent (Claude Code, Codex CLI,
# Gemini CLI) against fake_model.py on 127.0.0.1, with a recording hook
# installed for every hook event, and writes what the hooks received to
# tests/fixtures/agents/<agent>/.
#
# Usage: tests/agents/capture.sh [--keep] [--reinstall] [--out DIR] [AGENT...]
#   AGENT      claude-code, codex or gemini (default: all three)
#   --keep     keep the scratch folder (printed at the end)
#   --reinstall  run npm ci even when the pinned versions are already installed
#   --out DIR  write fixtures under DIR instead of tests/fixtures/agents
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
out="$repo/tests/fixtures/agents"
keep=0
reinstall=0
agents=()
while (($#)); do
    case "$1" in
        --keep) keep=1 ;;
        --reinstall) reinstall=1 ;;
        --out) out=$2; shift ;;
        claude-code|codex|gemini) agents+=("$1") ;;
        *) echo "capture.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
((${#agents[@]})) || agents=(claude-code codex gemini)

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

# ---- scratch folders
root=$(mktemp -d /tmp/glimmets-capture.XXXXXX)
model_pid=""
cleanup() {
    [[ -n "$model_pid" ]] && kill "$model_pid" 2>/dev/null || true
    if ((keep)); then echo "scratch folder kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
mkdir -p "$root"/{home,tmp,claude,codex,bin,records,work,logs}
install -m 0755 "$here/record_hook.py" "$root/bin/glimmmets"

# ---- fake model service
model_args=(--port 0 --log "$root/logs/model.jsonl")
# CAPTURE_DUMP=1 keeps every request body, to see what an agent asked for.
[[ "${CAPTURE_DUMP:-0}" == 1 ]] && mkdir -p "$root/logs/requests" && model_args+=(--dump "$root/logs/requests")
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

# ---- one session per agent, started from a clean environment so the hooks see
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

# Runs "$@" in a clean environment in the agent's work folder, as a process
# whose id is saved in $root/<agent>.pid, so the recorded parent chains can be
# cut there. Stopped after $session_limit seconds.
run_agent() {
    local agent=$1; shift
    local work="$root/work/$agent"
    mkdir -p "$work"
    git -C "$work" init -q
    echo "A folder for one scripted agent session." >"$work/README.txt"
    (
        cd "$work"
        echo "$BASHPID" >"$root/$agent.pid"
        exec env -i "${base_env[@]}" "$@" </dev/null >"$root/logs/$agent.out" 2>"$root/logs/$agent.err"
    ) &
    local pid=$!
    # A polling watchdog ends by itself soon after the agent does, and holds
    # none of our output open.
    (
        for ((tick = 0; tick < session_limit * 10; tick++)); do
            kill -0 "$pid" 2>/dev/null || exit 0
            sleep 0.1
        done
        echo "$agent: stopped after $session_limit s" >&2
        kill "$pid" 2>/dev/null
    ) </dev/null >/dev/null 2>>"$root/logs/watchdog.err" &
    local watchdog=$!
    local status=0
    wait "$pid" || status=$?
    wait "$watchdog" 2>/dev/null || true
    echo "$agent: exit status $status"
    # An event name the agent does not know is skipped with a warning.
    grep -h -i -E 'unknown hook event|invalid hook event name' \
        "$root/logs/$agent.out" "$root/logs/$agent.err" >&2 || true
    if ((status != 0)); then tail -n 20 "$root/logs/$agent.err" >&2 || true; fi
}

bin="$here/node_modules/.bin"
for agent in "${agents[@]}"; do
    case "$agent" in
        claude-code)
            run_agent claude-code \
                CLAUDE_CONFIG_DIR="$root/claude" \
                ANTHROPIC_BASE_URL="http://127.0.0.1:$port" \
                ANTHROPIC_API_KEY=dummy \
                CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 \
                DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 \
                "$bin/claude" -p "$prompt"
            ;;
        codex)
            run_agent codex \
                CODEX_HOME="$root/codex" \
                GLIMMETS_FAKE_KEY=dummy \
                "$bin/codex" exec --dangerously-bypass-hook-trust --approve-for-me \
                --skip-git-repo-check "$prompt"
            ;;
        gemini)
            run_agent gemini \
                GEMINI_API_KEY=dummy \
                GOOGLE_GEMINI_BASE_URL="http://127.0.0.1:$port" \
                GEMINI_CLI_TRUST_WORKSPACE=true \
                "$bin/gemini" -p "$prompt" --yolo
            ;;
    esac
done

status=0
for agent in "${agents[@]}"; do
    python3 "$here/capture_lib.py" assemble "$root" "$agent" "$out/$agent" "$here" || status=1
done
exit "$status"
