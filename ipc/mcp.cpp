/*
 * Answers an MCP client over two descriptors, one JSON-RPC request per line. run_mcp_server reads
 * bounded lines through LineReader, skips overlong or unparsable ones, and hands each parsed
 * message to handle_mcp_message, which builds the reply for initialize, ping, tools/list and
 * tools/call. reply_line then writes that reply with the request's id copied as its original text.
 * Messages without an id get no reply.
 */
#include "ipc/mcp.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/say_tool.hpp"

namespace glimmets {
namespace {

// A line longer than this (its line feed aside) is skipped unanswered.
constexpr size_t kMaxMessageBytes = 1048576;

// initialize answers with the client's requested version when it is listed here, otherwise with
// the first entry.
constexpr std::array<std::string_view, 3> kProtocolVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::string_view kServerVersion = "0.1.0";
// JSON-RPC's standard codes for an unknown method and for invalid parameters, the latter used here
// for an unknown tool name.
constexpr int kUnknownMethod = -32601;
constexpr int kUnknownTool = -32602;

// Sent as the initialize result's instructions: when the agent should call say and which effect
// tags a line may carry.
constexpr std::string_view kInstructions =
    "You have a glimmet: a small character on the user's screen with a speech bubble. The say "
    "tool puts a short line in that bubble. Use it sparingly \u2014 when you ask the user something, "
    "when you finish, or when you are stuck \u2014 and send it in the same response as your next "
    "tool call, never on its own, except right before asking the user something.\n"
    "\n"
    "Lines may use effects, sparingly too: most lines have none. Tag the words that carry the "
    "feeling, never a whole line. A line may mix several effects, and <bold> may wrap a moving "
    "one: \"This is <bold><shake>urgent</shake></bold>.\"\n"
    "- <wave> for a greeting or good news: \"<wave>Done</wave> \u2014 the tests pass.\"\n"
    "- <bounce> for excitement: \"Found the <bounce>bug</bounce>!\"\n"
    "- <shake> for a problem or an urgent question: \"The build is <shake>broken</shake>.\"\n"
    "- <bold> for the one word the user must not miss: \"Merge <bold>after</bold> the release.\"\n"
    "Plain words only: no markdown, no emoji.";

constexpr std::string_view kSayDescription =
    "Put a short line (at most 140 characters) in your glimmet's speech bubble on the user's "
    "screen. Use sparingly, alongside your next tool call. Words may be wrapped in <wave>, "
    "<bounce>, <shake> or <bold>, and <bold> may wrap one of the others; most lines should have "
    "none, and no tag covers a whole line.";

// The tools/list entry: a JSON Schema whose one required property, text, is a string of at most
// 140 characters, matching kSayDescription.
Json say_tool() {
  Json text = Json::object();
  text["type"] = "string";
  text["maxLength"] = 140;
  text["description"] = "The line, with any tagged words.";
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["properties"]["text"] = std::move(text);
  schema["required"] = Json::array({"text"});
  Json tool = Json::object();
  tool["name"] = "say";
  tool["description"] = kSayDescription;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

// A missing params, a missing protocolVersion or an unlisted version all leave
// kProtocolVersions[0] in place.
Json initialize_result(const Json& message) {
  std::string_view version = kProtocolVersions[0];
  if (const Json* params = member(message, "params")) {
    if (const std::string* asked = string_member(*params, "protocolVersion")) {
      for (std::string_view known : kProtocolVersions) {
        if (*asked == known) version = known;
      }
    }
  }
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = Json::object();
  result["capabilities"]["tools"] = Json::object();
  result["serverInfo"] = Json::object();
  result["serverInfo"]["name"] = kSpeechServer;
  result["serverInfo"]["version"] = kServerVersion;
  result["instructions"] = kInstructions;
  return result;
}

Json error_object(int code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  return error;
}

// Reads lines of bounded length from a descriptor.
struct LineReader {
  int fd;
  std::string buffer;
  // Offset of the first unconsumed byte in buffer; everything before it has already been handed
  // out.
  size_t start = 0;
  bool ended = false;  // end of input or a read error

  // Refills when nothing is buffered; false when no more bytes will come.
  bool fill() {
    // Bytes are still buffered, so nothing is read; read_line and skip_line rely on this to
    // consume one chunk over several calls.
    if (start < buffer.size()) return true;
    buffer.clear();
    start = 0;
    while (!ended) {
      buffer.resize(65536);
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
      // A read of zero (end of input) or a failed read ends the reader for good; later calls
      // return false without reading.
      if (got <= 0) ended = true;
      return got > 0;
    }
    return false;
  }

  // Up to and including the next line feed, at most `limit` bytes.
  std::string read_line(size_t limit) {
    // With a nonzero limit, an empty result means the input ended with nothing buffered, which
    // run_mcp_server takes as the end.
    std::string line;
    while (line.size() < limit && fill()) {
      std::string_view rest = std::string_view(buffer).substr(start);
      // Clipping to the remaining allowance leaves the rest of an overlong line buffered for
      // skip_line.
      rest = rest.substr(0, limit - line.size());
      size_t end = rest.find('\n');
      size_t take = end == std::string_view::npos ? rest.size() : end + 1;
      line.append(rest.substr(0, take));
      start += take;
      if (end != std::string_view::npos) break;
    }
    return line;
  }

  // Discards everything up to and including the next line feed, or up to the end of input when
  // none comes.
  void skip_line() {
    while (fill()) {
      std::string_view rest = std::string_view(buffer).substr(start);
      size_t end = rest.find('\n');
      if (end != std::string_view::npos) {
        start += end + 1;
        return;
      }
      start = buffer.size();
    }
  }
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // the client went away; nothing to tell it
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

// The reply as its line, the request's id written exactly as the request wrote it:
// read as a number, an id like 1.0 or one past 64 bits would come back changed.
// `readable` is the request as it was read, laid out byte for byte like it.
std::string reply_line(const Json& reply, std::string_view readable, std::string_view request) {
  auto id_text = member_text(readable, "id", request);
  // Built key by key rather than written whole, so that the id alone can be spliced in as raw
  // text.
  std::string line = "{";
  for (const auto& [key, value] : reply.items()) {
    if (line.size() > 1) line += ',';
    line += write_compact(Json(key));
    line += ':';
    // When member_text gives nothing, the parsed id is written like any other value.
    line += key == "id" && id_text ? *id_text : write_compact(value);
  }
  line += "}\n";
  return line;
}

}  // namespace

std::optional<Json> handle_mcp_message(const Json& message) {
  const Json* id = member(message, "id");
  // Without an id the message is a notification, which JSON-RPC leaves unanswered.
  if (id == nullptr) return std::nullopt;
  const std::string* method_text = string_member(message, "method");
  // A missing or non-string method becomes empty and falls through to the unknown-method error.
  std::string_view method = method_text != nullptr ? std::string_view(*method_text) : "";

  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = *id;
  if (method == "initialize") {
    reply["result"] = initialize_result(message);
  } else if (method == "ping") {
    reply["result"] = Json::object();
  } else if (method == "tools/list") {
    reply["result"] = Json::object();
    reply["result"]["tools"] = Json::array({say_tool()});
  } else if (method == "tools/call") {
    const Json* params = member(message, "params");
    const std::string* name = params != nullptr ? string_member(*params, "name") : nullptr;
    // The call is only acknowledged; its text argument is neither read nor checked here.
    if (name != nullptr && *name == "say") {
      Json content = Json::object();
      content["type"] = "text";
      content["text"] = "ok";
      reply["result"] = Json::object();
      reply["result"]["content"] = Json::array({std::move(content)});
    } else {
      reply["error"] = error_object(kUnknownTool, fmt::format("unknown tool {}", name != nullptr ? *name : ""));
    }
  } else {
    reply["error"] = error_object(kUnknownMethod, fmt::format("unknown method {}", method));
  }
  return reply;
}

// Runs until read_line returns empty; a reply that cannot be written is dropped and reading goes
// on.
void run_mcp_server(int input_fd, int output_fd) {
  LineReader input{input_fd};
  while (true) {
    // One byte over the limit tells an overlong line apart: kMaxMessageBytes bytes plus their line
    // feed still fit.
    std::string line = input.read_line(kMaxMessageBytes + 1);
    if (line.empty()) return;
    // For example, 1048577 bytes with no line feed: the excess up to the next line feed is
    // discarded and nothing is answered. A last line within the limit that has no line feed at the
    // end of input is still handled.
    if (!line.ends_with('\n') && line.size() > kMaxMessageBytes) {
      input.skip_line();
      continue;
    }
    // An id beyond a double's range must still be answered, or the client waits for ever.
    std::string readable = with_huge_numbers_as_zero(line);
    auto message = parse_json(readable);
    // Unparsable input gets no error reply; the line is just skipped.
    if (!message) continue;
    auto reply = handle_mcp_message(*message);
    if (!reply) continue;
    write_all(output_fd, reply_line(*reply, readable, line));
  }
}

}  // namespace glimmets
