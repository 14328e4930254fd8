/*
 * Finds the latest context reading in an agent's JSON Lines transcript by reading the file
 * backwards in fixed chunks within a window at its end. read_transcript_tail joins each chunk with
 * the cut line carried over from the chunk after it and hands the whole lines to a LineReader. The
 * readers here scan from the last line to the first for an assistant message of the wanted
 * sidechain kind that names a real model. usage_tokens turns that message's usage into one
 * saturating count.
 */
#include "core/transcripts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/json.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

constexpr std::string_view kAssistantWord = "\"assistant\"";
constexpr std::string_view kInputSuffix = "input_tokens";

// Reads exactly [offset, offset + length) or fails; an early end of file fails too.
bool read_exactly(int fd, std::uint64_t offset, std::string& out, size_t length) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    // pread reads at an absolute offset without moving the descriptor's position; an interrupted
    // call is retried.
    ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero bytes means the file ended early, as when it has shrunk since its size was taken.
    if (got == 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::optional<Reading> assistant_reading(std::string_view line, bool sidechain) {
  // A substring test runs first, so lines that cannot be assistant messages are never parsed.
  if (line.find(kAssistantWord) == std::string_view::npos) return std::nullopt;
  // Read as the agent reads it: a repeated key's last value wins.
  auto parsed = parse_json(line, RepeatedKey::lastWins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string* type = string_member(*parsed, "type");
  if (type == nullptr || *type != "assistant") return std::nullopt;
  const Json* flag = member(*parsed, "isSidechain");
  // A missing or non-boolean isSidechain counts as false.
  bool is_sidechain = flag != nullptr && flag->is_boolean() && flag->get<bool>();
  if (is_sidechain != sidechain) return std::nullopt;
  const Json* message = member(*parsed, "message");
  if (message == nullptr || !message->is_object()) return std::nullopt;
  // Placeholder models such as "<synthetic>" mark messages no model produced.
  const std::string* model = string_member(*message, "model");
  if (model == nullptr || model->empty() || model->front() == '<') return std::nullopt;
  return Reading{usage_tokens(member(*message, "usage")), *model};
}

std::optional<Reading> line_reading(std::string_view text, bool sidechain) {
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;  // no line after the final line feed
  while (true) {
    size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::string_view line = text.substr(start, end - start);
    // Lines that end in CR LF lose the CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto reading = assistant_reading(line, sidechain)) return reading;
    // The first line reached that holds a reading wins, and earlier lines stay unparsed.
    if (feed == std::string_view::npos) return std::nullopt;
    end = feed;
  }
}
}  // namespace

std::optional<std::uint64_t> usage_tokens(const Json* usage) {
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  bool has_input_key = std::ranges::any_of(usage->items(), [](const auto& item) {
    return item.key().ends_with(kInputSuffix);
  });
  if (!has_input_key) return std::nullopt;
  std::uint64_t sum = 0;
  for (std::string_view key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
    // A count for which whole_number yields nothing adds 0.
    std::uint64_t count = whole_number(member(*usage, key)).value_or(0);
    // Each addition stops at the largest uint64 value instead of wrapping.
    sum = count > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                  : sum + count;
  }
  return sum;
}

std::optional<Reading> session_line_reading(std::string_view text) { return line_reading(text, false); }

std::optional<Reading> subagent_line_reading(std::string_view text) { return line_reading(text, true); }

std::optional<Reading> read_transcript_tail(const std::filesystem::path& path, const LineReader& reader) {
  // A FIFO, a device or a folder in the transcript's place is never read.
  auto file = open_regular_file(path);
  if (!file) return std::nullopt;
  const std::uint64_t size = file->size();
  if (size == 0) return std::nullopt;
  // A 10 MiB file gives a window starting 2 MiB in; a file no larger than 8 MiB is read from byte
  // 0.
  const std::uint64_t window_start = size > kTranscriptWindowBytes ? size - kTranscriptWindowBytes : 0;

  std::uint64_t end = size;
  std::string chunk;
  std::string carry;
  while (true) {
    // Each pass reads up to 256 KiB just before `end`, and never before window_start.
    const std::uint64_t start = end - std::min(kTranscriptChunkBytes, end - window_start);
    if (!read_exactly(file->fd(), start, chunk, static_cast<size_t>(end - start))) return std::nullopt;
    // The carry is the cut first line of the later chunk: it completes this one's last line.
    chunk += carry;
    std::string_view text = chunk;
    // Past the file's start, the chunk's first line may begin in an earlier chunk, so it becomes
    // the carry for the next pass. On the last pass of a window that starts mid-file, that carry
    // is never read.
    if (start > 0) {
      size_t feed = text.find('\n');
      size_t head = feed == std::string_view::npos ? text.size() : feed + 1;
      carry.assign(text.substr(0, head));
      text.remove_prefix(head);
    }
    std::optional<Reading> reading =
        is_valid_utf8(text) ? reader(text) : reader(to_valid_utf8(text));
    if (reading) return reading;
    // When the whole window has been read without a reading, there is none.
    if (start <= window_start) return std::nullopt;
    end = start;
  }
}

}  // namespace glimmets
