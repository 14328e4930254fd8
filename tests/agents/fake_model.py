#!/usr/bin/env python3
"""A scripted stand-in for the three agents' model services, on 127.0.0.1 only.

It speaks just enough of the Anthropic Messages API (Claude Code), the OpenAI
Responses API (Codex CLI) and the Gemini generateContent API (Gemini CLI) to
drive one short session: run a read-only shell command, then one that needs
permission, then answer and stop; Claude Code also starts a foreground and a
background subagent. A prompt holding the speech marker instead has the model
call the "say" tool of our MCP server once, then stop; one holding the question
marker has it ask the user one question (Claude Code's AskUserQuestion, offered
in its interactive sessions), then stop. Where a session stands is
read from the conversation the agent sends back, so the service keeps no state
between requests.

Usage: fake_model.py [--port N] [--log FILE] [--dump DIR]
Port 0 (the default) picks a free one; the chosen port is printed as
"port N" on the first line of standard output.
"""

import argparse
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The prompts the capture sends; a request whose first user turn holds one of
# these markers belongs to the scripted session, anything else is a side query.
MAIN_MARKER = "glimmets-capture"
SUBAGENT_MARKER = "glimmets-subagent"
SPEECH_MARKER = "glimmets-speech"
SPEECH_SERVER = "glimmets-overlay"
SAID_LINE = "Listing done, <wave>all good</wave>."
QUESTION_MARKER = "glimmets-question"
QUESTION = {"question": "Which folder should the probe list?", "header": "Folder", "multiSelect": False,
            "options": [{"label": "Here", "description": "The working folder"},
                        {"label": "Home", "description": "The home folder"}]}

LIST_COMMAND = "ls"
# Writes a file, so Claude Code's default mode has to ask for it.
PERMISSION_COMMAND = "touch glimmets-permission-probe.txt"
FINAL_TEXT = "Listed the folder. Done."


def text_of(content):
    """All text of a message content that is a string or a list of blocks/parts."""
    if isinstance(content, str):
        return content
    out = []
    if isinstance(content, list):
        for block in content:
            if isinstance(block, dict):
                for key in ("text", "input_text"):
                    if isinstance(block.get(key), str):
                        out.append(block[key])
    return "\n".join(out)


# ---------------------------------------------------------------- speech

def say_tool(names):
    """The agent's name for our server's say tool among the offered ones, if any."""
    for name in names:
        if isinstance(name, str) and SPEECH_SERVER in name and name.endswith("say"):
            return name
    return None


def tool_results(body):
    """(call id, result text, is error) of every tool result in the conversation."""
    out = []
    for m in body.get("messages") or []:
        if isinstance(m.get("content"), list):
            for b in m["content"]:
                if isinstance(b, dict) and b.get("type") == "tool_result":
                    content = b.get("content")
                    out.append((b.get("tool_use_id"), text_of(content) if not isinstance(content, str) else content,
                                bool(b.get("is_error"))))
    for i in body.get("input") or []:
        if isinstance(i, dict) and i.get("type") == "function_call_output":
            output = i.get("output")
            out.append((i.get("call_id"), output if isinstance(output, str) else json.dumps(output), False))
    for c in body.get("contents") or []:
        for p in c.get("parts") or []:
            if isinstance(p, dict) and "functionResponse" in p:
                r = p["functionResponse"]
                out.append((r.get("name"), json.dumps(r.get("response")), False))
    return out


def anthropic_speech_plan(body, tools):
    calls = [b for m in body.get("messages") or [] if m.get("role") == "assistant"
             and isinstance(m.get("content"), list) for b in m["content"]
             if isinstance(b, dict) and b.get("type") == "tool_use"]
    name = say_tool(tools) or f"mcp__{SPEECH_SERVER}__say"
    if any(c.get("name") == name for c in calls):
        return ("text", FINAL_TEXT)
    searched = any(c.get("name") == "ToolSearch" for c in calls)
    if name not in tools and "ToolSearch" in tools and not searched:
        # Claude Code defers MCP tools until the model asks for them.
        return ("tool", "ToolSearch", {"query": f"select:{name}"}, "toolu_glimmets_search")
    return ("tool", name, {"text": SAID_LINE}, "toolu_glimmets_say")


# ---------------------------------------------------------------- Anthropic

def anthropic_plan(body):
    """The next assistant turn for a Messages request: ("text", str) or ("tool", name, input)."""
    messages = body.get("messages") or []
    first_user = next((m for m in messages if m.get("role") == "user"), {})
    first_text = text_of(first_user.get("content"))
    tools = {t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)}
    used = sum(
        1
        for m in messages
        if m.get("role") == "assistant" and isinstance(m.get("content"), list)
        for b in m["content"]
        if isinstance(b, dict) and b.get("type") == "tool_use"
    )
    if SPEECH_MARKER in first_text:
        return anthropic_speech_plan(body, tools)
    if QUESTION_MARKER in first_text and "AskUserQuestion" in tools:
        if used == 0:
            return ("tool", "AskUserQuestion", {"questions": [QUESTION]}, "toolu_glimmets_question")
        return ("text", FINAL_TEXT)
    if SUBAGENT_MARKER in first_text:
        # A subagent's own conversation: one tool call of its own, then its answer.
        if "Bash" in tools and used == 0 and "foreground" in first_text:
            return ("tool", "Bash", {"command": "ls -a", "description": "List all files"},
                    "toolu_glimmets_sub_01")
        return ("text", "Subagent finished.")
    if MAIN_MARKER not in first_text or "Bash" not in tools:
        return ("text", "ok")
    steps = [("tool", "Bash", {"command": LIST_COMMAND, "description": "List files"}),
             ("tool", "Bash", {"command": PERMISSION_COMMAND, "description": "Create a probe file"})]
    agent_tool = "Agent" if "Agent" in tools else ("Task" if "Task" in tools else None)
    if agent_tool:
        for mode, background in (("foreground", False), ("background", True)):
            steps.append(("tool", agent_tool, {
                "description": f"Probe {mode} subagent",
                "prompt": f"{SUBAGENT_MARKER} ({mode}): list the files, then answer briefly.",
                "subagent_type": "general-purpose",
                "run_in_background": background,
            }))
    if used < len(steps):
        return steps[used] + (f"toolu_glimmets_{used + 1:02d}",)
    return ("text", FINAL_TEXT)


def anthropic_events(body, plan):
    model = body.get("model") or "claude-sonnet-4-5"
    usage = {"input_tokens": 12, "output_tokens": 1,
             "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}
    yield "message_start", {"type": "message_start", "message": {
        "id": "msg_glimmets", "type": "message", "role": "assistant", "model": model,
        "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}}
    if plan[0] == "text":
        yield "content_block_start", {"type": "content_block_start", "index": 0,
                                      "content_block": {"type": "text", "text": ""}}
        yield "content_block_delta", {"type": "content_block_delta", "index": 0,
                                      "delta": {"type": "text_delta", "text": plan[1]}}
        stop = "end_turn"
    else:
        _, name, tool_input, tool_id = plan
        yield "content_block_start", {"type": "content_block_start", "index": 0,
                                      "content_block": {"type": "tool_use", "id": tool_id,
                                                        "name": name, "input": {}}}
        yield "content_block_delta", {"type": "content_block_delta", "index": 0,
                                      "delta": {"type": "input_json_delta",
                                                "partial_json": json.dumps(tool_input)}}
        stop = "tool_use"
    yield "content_block_stop", {"type": "content_block_stop", "index": 0}
    yield "message_delta", {"type": "message_delta",
                            "delta": {"stop_reason": stop, "stop_sequence": None},
                            "usage": {"output_tokens": 8}}
    yield "message_stop", {"type": "message_stop"}


def anthropic_message(body, plan):
    if plan[0] == "text":
        content = [{"type": "text", "text": plan[1]}]
        stop = "end_turn"
    else:
        _, name, tool_input, tool_id = plan
        content = [{"type": "tool_use", "id": tool_id, "name": name, "input": tool_input}]
        stop = "tool_use"
    return {"id": "msg_glimmets", "type": "message", "role": "assistant",
            "model": body.get("model") or "claude-sonnet-4-5", "content": content,
            "stop_reason": stop, "stop_sequence": None,
            "usage": {"input_tokens": 12, "output_tokens": 8}}


# ---------------------------------------------------------------- OpenAI Responses

SHELL_TOOLS = ("exec_command", "shell_command", "shell", "container.exec")


def responses_plan(body):
    schema = ((body.get("text") or {}).get("format") or {}).get("schema") or {}
    if "outcome" in (schema.get("properties") or {}):
        # Codex's automatic approval review: refuse, so nothing leaves the sandbox.
        return ("text", json.dumps({"risk_level": "low", "user_authorization": "high",
                                    "outcome": "deny", "rationale": "A scripted probe."}))
    items = body.get("input") or []
    tools = [t for t in body.get("tools") or [] if isinstance(t, dict)]
    names = [t.get("name") for t in tools]
    if any(isinstance(i, dict) and i.get("role") == "user" and SPEECH_MARKER in text_of(i.get("content"))
           for i in items):
        said = any(isinstance(i, dict) and i.get("type") == "function_call" for i in items)
        if said:
            return ("text", FINAL_TEXT)
        found = [t for i in items if isinstance(i, dict) and i.get("type") == "tool_search_output"
                 for t in i.get("tools") or [] if isinstance(t, dict)]
        if not found and not say_tool(names) and any(t.get("type") == "tool_search" for t in tools):
            # Codex offers MCP tools only through its tool search.
            return ("search", None, {"query": f"{SPEECH_SERVER} say"}, "call_glimmets_search")
        # A search answers with namespaces of functions: call ours by its namespace.
        for space in found:
            for function in space.get("tools") or []:
                if isinstance(function, dict) and function.get("name") == "say" \
                        and SPEECH_SERVER.replace("-", "_") in (space.get("name") or "").replace("-", "_"):
                    return ("call", "say", {"text": SAID_LINE}, "call_glimmets_say", space.get("name"))
        return ("call", say_tool(names) or f"mcp__{SPEECH_SERVER}__say", {"text": SAID_LINE}, "call_glimmets_say")
    first_user = next((i for i in items if isinstance(i, dict) and i.get("role") == "user"
                       and MAIN_MARKER in text_of(i.get("content"))), None)
    if first_user is None:
        return ("text", "ok")
    calls = sum(1 for i in items if isinstance(i, dict)
                and i.get("type") in ("function_call", "custom_tool_call", "local_shell_call"))
    if "exec_command" in names:
        # The second call asks to leave the sandbox, which needs an approval.
        steps = [{"cmd": LIST_COMMAND},
                 {"cmd": PERMISSION_COMMAND, "sandbox_permissions": "require_escalated",
                  "justification": "Create a probe file outside the sandbox"}]
        if calls < len(steps):
            return ("call", "exec_command", steps[calls], f"call_glimmets_{calls + 1:02d}")
        return ("text", FINAL_TEXT)
    if calls >= 1:
        return ("text", FINAL_TEXT)
    for name in SHELL_TOOLS:
        if name in names:
            args = {"command": LIST_COMMAND} if name == "shell_command" \
                else {"command": ["bash", "-lc", LIST_COMMAND]}
            return ("call", name, args, "call_glimmets_01")
    if any(t.get("type") == "local_shell" for t in tools):
        return ("local_shell", None, {"command": ["bash", "-lc", LIST_COMMAND]}, "call_glimmets_01")
    return ("text", "No shell tool was offered.")


def responses_events(plan):
    resp = {"id": "resp_glimmets", "object": "response", "status": "in_progress", "output": []}
    yield "response.created", {"type": "response.created", "response": resp}
    if plan[0] == "text":
        item = {"type": "message", "id": "msg_glimmets", "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": plan[1], "annotations": []}]}
        yield "response.output_item.added", {"type": "response.output_item.added",
                                             "output_index": 0,
                                             "item": dict(item, content=[], status="in_progress")}
        yield "response.output_text.delta", {"type": "response.output_text.delta",
                                             "item_id": "msg_glimmets", "output_index": 0,
                                             "content_index": 0, "delta": plan[1]}
    elif plan[0] == "call":
        item = {"type": "function_call", "id": "fc_glimmets", "call_id": plan[3],
                "name": plan[1], "arguments": json.dumps(plan[2]), "status": "completed"}
        if len(plan) > 4:
            item["namespace"] = plan[4]
        yield "response.output_item.added", {"type": "response.output_item.added",
                                             "output_index": 0, "item": item}
    elif plan[0] == "search":
        item = {"type": "tool_search_call", "id": "ts_glimmets", "call_id": plan[3], "execution": "client",
                "arguments": plan[2], "status": "completed"}
        yield "response.output_item.added", {"type": "response.output_item.added",
                                             "output_index": 0, "item": item}
    else:
        item = {"type": "local_shell_call", "id": "lsh_glimmets", "call_id": plan[3],
                "status": "completed", "action": dict(type="exec", **plan[2])}
        yield "response.output_item.added", {"type": "response.output_item.added",
                                             "output_index": 0, "item": item}
    yield "response.output_item.done", {"type": "response.output_item.done",
                                        "output_index": 0, "item": item}
    done = dict(resp, status="completed", output=[item], usage={
        "input_tokens": 12, "input_tokens_details": {"cached_tokens": 0},
        "output_tokens": 8, "output_tokens_details": {"reasoning_tokens": 0},
        "total_tokens": 20})
    yield "response.completed", {"type": "response.completed", "response": done}


# ---------------------------------------------------------------- Gemini

def gemini_plan(body):
    contents = body.get("contents") or []
    config = body.get("generationConfig") or {}
    if config.get("responseMimeType") == "application/json" or config.get("responseJsonSchema") \
            or config.get("responseSchema"):
        # Side queries (model routing, next-speaker check) want a JSON object back.
        return ("json", {"reasoning": "scripted", "model_choice": "flash",
                         "complexity_reasoning": "scripted", "complexity_score": 10,
                         "next_speaker": "user"})
    declared = [d.get("name") for t in body.get("tools") or [] if isinstance(t, dict)
                for d in t.get("functionDeclarations") or [] if isinstance(d, dict)]
    first_user = next((c for c in contents if c.get("role") == "user"), {})
    first_text = "\n".join(p.get("text", "") for p in first_user.get("parts") or []
                           if isinstance(p, dict))
    all_text = "\n".join(p.get("text", "") for c in contents for p in c.get("parts") or []
                         if isinstance(p, dict) and isinstance(p.get("text"), str))
    if SPEECH_MARKER in first_text:
        if any(isinstance(p, dict) and "functionResponse" in p for c in contents for p in c.get("parts") or []):
            return ("text", FINAL_TEXT)
        name = say_tool(declared)
        return ("call", name, {"text": SAID_LINE}) if name else ("text", "No say tool was offered.")
    if MAIN_MARKER not in first_text and MAIN_MARKER not in all_text:
        return ("text", "ok")
    if "run_shell_command" not in declared:
        return ("text", "ok")
    answered = sum(1 for c in contents for p in c.get("parts") or []
                   if isinstance(p, dict) and "functionResponse" in p)
    # The second command is not read-only, so an interactive session asks first.
    steps = [{"command": LIST_COMMAND, "description": "List files"},
             {"command": PERMISSION_COMMAND, "description": "Create a probe file"}]
    if answered < len(steps):
        return ("call", "run_shell_command", steps[answered])
    return ("text", FINAL_TEXT)


def gemini_response(plan, model):
    if plan[0] == "call":
        parts = [{"functionCall": {"name": plan[1], "args": plan[2]}}]
    elif plan[0] == "json":
        parts = [{"text": json.dumps(plan[1])}]
    else:
        parts = [{"text": plan[1]}]
    return {"candidates": [{"content": {"role": "model", "parts": parts},
                            "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 12, "candidatesTokenCount": 8,
                              "totalTokenCount": 20},
            "modelVersion": model}


# ---------------------------------------------------------------- server

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "glimmets-fake-model"

    def log_message(self, fmt, *args):
        pass

    def note(self, **fields):
        log = self.server.log_path
        if not log:
            return
        with self.server.log_lock, open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(dict(method=self.command, path=self.path, **fields)) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if self.server.dump_dir:
            with self.server.log_lock:
                self.server.dumped += 1
                n = self.server.dumped
            with open(os.path.join(self.server.dump_dir, f"{n:03d}.json"), "wb") as f:
                f.write(raw)
        if self.headers.get("Content-Encoding", "").lower() in ("zstd", "gzip", "br"):
            self.note(error="compressed body", encoding=self.headers.get("Content-Encoding"))
            return {}
        try:
            return json.loads(raw) if raw else {}
        except ValueError:
            return {}

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_sse(self, events, named=True):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        for name, data in events:
            chunk = (f"event: {name}\n" if named and name else "") + f"data: {json.dumps(data)}\n\n"
            self.wfile.write(chunk.encode())
            self.wfile.flush()

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        self.note()
        if path.endswith("/models"):
            self.send_json(200, {"object": "list", "data": [], "models": []})
        else:
            self.send_json(404, {"error": {"message": "not served here"}})

    def do_POST(self):
        parsed = urllib.parse.urlparse(self.path)
        path = parsed.path
        body = self.read_body()
        if path.endswith("/count_tokens"):
            self.note(kind="anthropic-count")
            self.send_json(200, {"input_tokens": 12})
        elif path.endswith("/messages"):
            plan = anthropic_plan(body)
            self.note(kind="anthropic", plan=plan[:2], stream=bool(body.get("stream")),
                      tools=len(body.get("tools") or []), results=tool_results(body))
            if body.get("stream"):
                self.send_sse(anthropic_events(body, plan))
            else:
                self.send_json(200, anthropic_message(body, plan))
        elif path.endswith("/responses"):
            plan = responses_plan(body)
            self.note(kind="responses", plan=plan[:2],
                      tools=[t.get("name") or t.get("type") for t in body.get("tools") or []],
                      results=tool_results(body))
            self.send_sse(responses_events(plan))
        elif ":countTokens" in path:
            self.note(kind="gemini-count")
            self.send_json(200, {"totalTokens": 12})
        elif ":generateContent" in path or ":streamGenerateContent" in path:
            model = path.rsplit("/", 1)[-1].split(":", 1)[0]
            plan = gemini_plan(body)
            self.note(kind="gemini", plan=plan[:2], results=tool_results(body))
            reply = gemini_response(plan, model)
            if ":streamGenerateContent" not in path:
                self.send_json(200, reply)
            elif urllib.parse.parse_qs(parsed.query).get("alt") == ["sse"]:
                self.send_sse([(None, reply)], named=False)
            else:
                self.send_json(200, [reply])
        else:
            self.note(kind="unknown")
            self.send_json(404, {"error": {"message": "not served here"}})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", default="")
    parser.add_argument("--dump", default="", help="folder for the raw request bodies")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.dump_dir = args.dump
    server.dumped = 0
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
