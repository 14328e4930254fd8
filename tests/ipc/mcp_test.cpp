/*
 * Checks the MCP server in two ways: serve() writes a whole input to a temporary file, runs
 * run_mcp_server over it and splits what was written into reply lines, while the negotiation test
 * parses single requests and hands them straight to handle_mcp_message. The golden transcript sets
 * each request beside its expected reply, or beside no reply where the server must stay silent.
 * Since only the replies are compared, in order, a request answered when it should be dropped
 * shifts every later comparison.
 */
#include "ipc/mcp.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace glimmets {
namespace {

// Runs the server over files holding the input and catching the output.
std::vector<std::string> serve(const std::string& input) {
  // mkstemp rewrites the trailing XXXXXX in place, so these must be writable arrays, and the same
  // arrays later name the files for unlink.
  char in_name[] = "/tmp/glimmets-mcp-in-XXXXXX";
  char out_name[] = "/tmp/glimmets-mcp-out-XXXXXX";
  int in = ::mkstemp(in_name);
  int out = ::mkstemp(out_name);
  // A file, unlike a pipe, takes a multi-megabyte input with nobody reading yet, so this one
  // thread can write everything first and only then run the server.
  EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  run_mcp_server(in, out);
  // The output's size comes from seeking to its end, and pread then reads from offset 0 without
  // depending on where that offset was left.
  std::string written(static_cast<size_t>(::lseek(out, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(out, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  ::close(in);
  ::close(out);
  ::unlink(in_name);
  ::unlink(out_name);
  std::vector<std::string> lines;
  // Splits on line feeds; trailing bytes with no line feed fail the expectation and are left out
  // of the result.
  for (size_t start = 0; start < written.size();) {
    size_t end = written.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every reply ends its line";
    if (end == std::string::npos) break;
    lines.push_back(written.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A ping whose padding makes its line exactly `bytes` long, line feed excluded.
std::string padded_ping(int id, size_t bytes) {
  std::string head = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"pad\":\"";
  // For id 14 the head is 32 bytes, so 1048576 asks for 1048542 'p's plus the closing quote and
  // brace, making exactly 1048576 bytes; bytes must be at least head.size() + 2, or the unsigned
  // subtraction wraps.
  return head + std::string(bytes - head.size() - 2, 'p') + "\"}";
}

TEST(McpServer, AnswersTheGoldenTranscript) {
  // Compared byte for byte inside the tools/list reply, so any change to the tool's wording or
  // schema must be made here too.
  const std::string say_tool =
      R"({"name":"say","description":"Put a short line (at most 140 characters) in your glimmet's speech bubble on the user's screen. Use sparingly, alongside your next tool call. Words may be wrapped in <wave>, <bounce>, <shake> or <bold>, and <bold> may wrap one of the others; most lines should have none, and no tag covers a whole line.","inputSchema":{"type":"object","properties":{"text":{"type":"string","maxLength":140,"description":"The line, with any tagged words."}},"required":["text"]}})";
  struct Exchange {
    std::string request;
    std::optional<std::string> reply;
  };
  // A request without an id, like the notification first, gets no reply; every request with an id
  // gets one, even a null id or an unknown method.
  const std::vector<Exchange> transcript = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":{"k":[1]},"result":{"tools":[)" + say_tool + "]}}"},
      {R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"say","arguments":{"text":"hi"}}})",
       R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"ok"}]}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"say"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"ok"}]}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"shout"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"unknown tool shout"}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":3}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"unknown tool "}})"},
      {R"({"id":7.5,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":7.5,"error":{"code":-32601,"message":"unknown method resources/list"}})"},
      {R"({"id":8})", R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"unknown method "}})"},
      // Ids come back exactly as written, also where reading them as numbers would change them.
      {R"({"id":18446744073709551616,"method":"ping"})", R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {R"({"method":"ping","id":1.0})", R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
      {R"({"id" : 1e3 ,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e3,"result":{}})"},
      {R"({"id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"id":1e400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e400,"result":{}})"},
      {R"({"id":[-1E+999, "1e400"],"params":{"n":2e308},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[-1E+999,"1e400"],"result":{}})"},
      {R"({"id":1e-400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e-400,"result":{}})"},
      {R"({"params":{"id":2},"id":"\u0041\/ b","method":"ping"})", R"({"jsonrpc":"2.0","id":"\u0041\/ b","result":{}})"},
      {R"({"id":[ 1.50, {"a" :"x y"} ],"method":"ping"})", R"({"jsonrpc":"2.0","id":[1.50,{"a":"x y"}],"result":{}})"},
      // Dropped without a word: not JSON, empty, not an object, a key given twice.
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"id":9,"id":10,"method":"ping"})", std::nullopt},
      {std::string(R"({"id":10,"method":"ping"})") + '\0' + "}}]]", std::nullopt},
      {"  {\"id\":11,\"method\":\"ping\"}  \r", R"({"jsonrpc":"2.0","id":11,"result":{}})"},
      // Lines longer than 1 MiB are skipped whole; the next one is answered.
      {padded_ping(12, 2 << 20), std::nullopt},
      {padded_ping(13, 1048577), std::nullopt},
      {padded_ping(14, 1048576), R"({"jsonrpc":"2.0","id":14,"result":{}})"},
      {R"({"id":15,"method":"ping"})", R"({"jsonrpc":"2.0","id":15,"result":{}})"},
  };
  // Requests are joined with line feeds, and only the replies that exist are queued as expected.
  std::string input;
  std::vector<std::string> expected;
  for (const auto& exchange : transcript) {
    input += exchange.request + "\n";
    if (exchange.reply) expected.push_back(*exchange.reply);
  }
  // Left without a line feed to show that end of input also ends the last line.
  input += R"({"id":16,"method":"ping"})";  // the last line may end without a line feed
  expected.push_back(R"({"jsonrpc":"2.0","id":16,"result":{}})");
  EXPECT_EQ(serve(input), expected);
}

TEST(McpServer, NegotiatesTheProtocolVersion) {
  struct Case {
    const char* params;
    const char* version;
  };
  // A version the server knows is echoed back; an unknown date, a number or null params all fall
  // back to 2025-06-18.
  const Case cases[] = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2026-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":20250326})", "2025-06-18"},
      {"null", "2025-06-18"},
  };
  for (const Case& c : cases) {
    auto request = parse_json(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + c.params + "}");
    ASSERT_TRUE(request);
    auto reply = handle_mcp_message(*request);
    ASSERT_TRUE(reply);
    const Json& result = (*reply)["result"];
    EXPECT_EQ(result["protocolVersion"], c.version) << c.params;
    // The keys are gathered in the order items() yields them, so the comparison fixes that order
    // as well as the set of keys.
    std::vector<std::string> keys;
    for (const auto& item : result.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
    EXPECT_EQ(write_compact(result["capabilities"]), R"({"tools":{}})");
    EXPECT_EQ(write_compact(result["serverInfo"]), R"({"name":"glimmets-overlay","version":"0.1.0"})");
  }
  // A request with no params at all also gets the default version.
  auto bare = handle_mcp_message(Json{{"id", 2}, {"method", "initialize"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["result"]["protocolVersion"], "2025-06-18");
  // Eight lines, the second empty, no line feed at the end.
  const std::string& instructions = (*bare)["result"]["instructions"].get_ref<const std::string&>();
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 7);
  // Only the start, the break after the blank second line and the end are pinned, so the middle of
  // the text can change without breaking this test.
  EXPECT_TRUE(instructions.starts_with("You have a glimmet: a small character"));
  EXPECT_NE(instructions.find(".\n\nLines may use effects"), std::string::npos);
  EXPECT_TRUE(instructions.ends_with("\nPlain words only: no markdown, no emoji."));
}

}  // namespace
}  // namespace glimmets
