#!/usr/bin/env python3
"""Writes the agents' hook configurations for a capture and turns the recorded
hook runs into fixtures. Driven by capture.sh.

  capture_lib.py configure ROOT PORT
  capture_lib.py assemble ROOT SESSION AGENT OUT_DIR AGENTS_DIR

ROOT is the capture's scratch folder (home/, tmp/, claude/, codex/, bin/,
records/, captured/<session>/, work/ ...). The hook command written into every configuration is
ROOT/bin/glimmmets, a copy of record_hook.py, called the way our own hook
command is called, plus "--record-to" so the recorder knows where to write.
"""

import json
import os
import re
import shlex
import sys

# Every hook event each pinned agent accepts in its configuration. Claude Code
# lists its valid names when it meets an unknown one; Codex CLI ignores unknown
# names silently (its list comes from the input schemas it carries); Gemini CLI
# warns. WorktreeCreate replaces Claude Code's own worktree creation, but no
# scripted session creates a worktree, so it never fires here.
CLAUDE_EVENTS = [
    "Setup", "SessionStart", "InstructionsLoaded", "UserPromptSubmit", "UserPromptExpansion",
    "PreModelSwitch", "PostModelSwitch", "PreSkillShellCommand", "PreToolUse",
    "PermissionRequest", "PermissionDenied", "PostToolUse", "PostToolUseFailure",
    "PostToolBatch", "Notification", "MessageDisplay", "SubagentStart", "SubagentStop",
    "TaskCreated", "TaskCompleted", "TeammateIdle", "PreCompact", "PostCompact", "Elicitation",
    "ElicitationResult", "ConfigChange", "CwdChanged", "FileChanged", "DirectoryAdded",
    "WorktreeCreate", "WorktreeRemove", "Interrupt", "Stop", "StopFailure", "SessionEnd",
]
CLAUDE_TOOL_EVENTS = {"PreToolUse", "PermissionRequest", "PermissionDenied", "PostToolUse",
                      "PostToolUseFailure"}

CODEX_EVENTS = [
    "SessionStart", "UserPromptSubmit", "PreModelRequest", "PostModelRequest", "PreToolUse",
    "PermissionRequest", "PostToolUse", "SubagentStart", "SubagentStop", "PreCompact",
    "PostCompact", "Interrupt", "Stop", "SessionEnd",
]
CODEX_TOOL_EVENTS = {"PreToolUse", "PermissionRequest", "PostToolUse"}

GEMINI_EVENTS = [
    "SessionStart", "BeforeAgent", "BeforeModel", "AfterModel", "BeforeToolSelection",
    "BeforeTool", "AfterTool", "Notification", "PreCompress", "AfterAgent", "SessionEnd",
]
GEMINI_TOOL_EVENTS = {"BeforeTool", "AfterTool"}

SCRUBBED_ROOT = "/tmp/glimmets-capture"
SCRUBBED_AGENTS_DIR = "/opt/glimmets-agents"


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
        f.write("\n")


def claude_settings(root):
    program = os.path.join(root, "bin", "glimmmets")
    config_dir = os.path.join(root, "claude")
    hooks = {}
    for event in CLAUDE_EVENTS:
        # Exec form ("command" plus "args"), the form our own entries use.
        entry = {"type": "command", "command": program,
                 "args": ["hook", "--config-dir", config_dir,
                          "--record-to", os.path.join(root, "records", "claude-code")],
                 "timeout": 86400 if event == "PermissionRequest" else 5}
        group = {"matcher": "*", "hooks": [entry]} if event in CLAUDE_TOOL_EVENTS \
            else {"hooks": [entry]}
        hooks[event] = [group]
    return {"hooks": hooks}


def codex_hooks(root):
    program = os.path.join(root, "bin", "glimmmets")
    config_dir = os.path.join(root, "codex")
    line = "{} hook --agent codex --config-dir {} --record-to {}".format(
        shell_quote(program), shell_quote(config_dir),
        shell_quote(os.path.join(root, "records", "codex")))
    hooks = {}
    for event in CODEX_EVENTS:
        entry = {"type": "command", "command": line,
                 "timeout": 3 if event == "SessionEnd" else 5}
        group = {"matcher": "*", "hooks": [entry]} if event in CODEX_TOOL_EVENTS \
            else {"hooks": [entry]}
        hooks[event] = [group]
    return {"hooks": hooks}


def codex_config(port):
    return f"""model = "gpt-5.5"
model_provider = "glimmets"
check_for_update_on_startup = false

[model_providers.glimmets]
name = "Glimmets fake model"
base_url = "http://127.0.0.1:{port}/v1"
wire_api = "responses"
env_key = "GLIMMETS_FAKE_KEY"
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false

[feedback]
enabled = false

[otel]
exporter = "none"
"""


def gemini_settings(root):
    program = os.path.join(root, "bin", "glimmmets")
    config_dir = os.path.join(root, "home", ".gemini")
    line = "{} hook --agent gemini --config-dir {} --record-to {}".format(
        shell_quote(program), shell_quote(config_dir),
        shell_quote(os.path.join(root, "records", "gemini")))
    hooks = {}
    for event in GEMINI_EVENTS:
        entry = {"type": "command", "command": line, "timeout": 5000}
        group = {"matcher": ".*", "hooks": [entry]} if event in GEMINI_TOOL_EVENTS \
            else {"hooks": [entry]}
        hooks[event] = [group]
    return {
        "general": {"disableAutoUpdate": True, "disableUpdateNag": True},
        "privacy": {"usageStatisticsEnabled": False},
        "telemetry": {"enabled": False},
        "security": {"auth": {"selectedType": "gemini-api-key"}},
        "hooks": hooks,
    }


def configure(root, port):
    write_json(os.path.join(root, "claude", "settings.json"), claude_settings(root))
    write_json(os.path.join(root, "codex", "hooks.json"), codex_hooks(root))
    with open(os.path.join(root, "codex", "config.toml"), "w", encoding="utf-8") as f:
        f.write(codex_config(port))
    write_json(os.path.join(root, "home", ".gemini", "settings.json"), gemini_settings(root))


# ---------------------------------------------------------------- assembling

# Saved as config-<file name>, as written (scratch paths scrubbed).
CONFIG_FILES = {
    "claude-code": [("claude/settings.json", "config-settings.json")],
    "codex": [("codex/hooks.json", "config-hooks.json"), ("codex/config.toml", "config-config.toml")],
    "gemini": [("home/.gemini/settings.json", "config-settings.json")],
}


def slug(path):
    return re.sub(r"[^A-Za-z0-9]", "-", path)


def scrubber(root, agents_dir):
    pairs = [(root, SCRUBBED_ROOT), (slug(root), slug(SCRUBBED_ROOT)),
             (agents_dir, SCRUBBED_AGENTS_DIR)]

    def scrub(text):
        for old, new in pairs:
            text = text.replace(old, new)
        return text
    return scrub


def event_name(stdin):
    try:
        value = json.loads(stdin)
    except ValueError:
        return "NotJson"
    name = value.get("hook_event_name") if isinstance(value, dict) else None
    return re.sub(r"[^A-Za-z0-9]", "", name) if isinstance(name, str) and name else "Unnamed"


def assemble(root, session, agent, out_dir, agents_dir):
    scrub = scrubber(root, agents_dir)
    records_dir = os.path.join(root, "captured", session)
    names = sorted(os.listdir(records_dir)) if os.path.isdir(records_dir) else []
    records = []
    for n in names:
        if n.endswith(".json"):
            with open(os.path.join(records_dir, n), encoding="utf-8") as f:
                records.append(json.load(f))
    records.sort(key=lambda r: r["monotonic_ns"])
    try:
        with open(os.path.join(root, f"{session}.pid"), encoding="utf-8") as f:
            agent_pid = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        agent_pid = None

    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if os.path.isfile(os.path.join(out_dir, old)):
            os.remove(os.path.join(out_dir, old))

    runs = []
    for index, record in enumerate(records, 1):
        name = f"{index:02d}-{event_name(record['stdin'])}.json"
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            f.write(scrub(record["stdin"]))
        parents = record["parents"]
        # Keep the chain up to the agent process the capture started; what is
        # above it is the capture's own machinery.
        # A hook that outlived the agent (Gemini CLI's last SessionEnd) hangs
        # from the init process: nothing of its chain is the agent's.
        pids = [p["pid"] for p in parents]
        outlived = agent_pid not in pids
        parents = [] if outlived else parents[:pids.index(agent_pid) + 1]
        env_pids = {k: v for k, v in record["env_pid_ancestor_index"].items()
                    if v < len(parents)}
        runs.append({
            "fixture": name,
            "outlived_agent": outlived,
            "argv": [scrub(a) for a in record["argv"]],
            "cwd": scrub(record["cwd"]),
            "stdin_is_tty": record["stdin_is_tty"],
            "env_names": record["env_names"],
            "env_pid_ancestor_index": env_pids,
            "parents": [{"pid": p["pid"], "comm": p["comm"],
                         "cmdline": [scrub(a) for a in p["cmdline"]],
                         "exe": scrub(p["exe"]) if p["exe"] else None,
                         "shares_hook_session": p.get("sid") == record.get("sid")} for p in parents],
        })
    write_json(os.path.join(out_dir, "hook-runs.json"), runs)

    if session == agent:  # the interactive sessions read the same files
        for source, target in CONFIG_FILES[agent]:
            with open(os.path.join(root, source), encoding="utf-8") as f:
                text = scrub(f.read())
            with open(os.path.join(out_dir, target), "w", encoding="utf-8") as f:
                f.write(text)
    return len(records)


def main(argv):
    if len(argv) == 3 and argv[0] == "configure":
        configure(argv[1], int(argv[2]))
        return 0
    if len(argv) == 6 and argv[0] == "assemble":
        count = assemble(*argv[1:])
        print(f"{argv[2]}: {count} hook runs")
        return 0 if count else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
