/*
 * Name lookups for the registry's enums, plus the few helpers that change a Sessions record:
 * recording setup folders, finding or creating a session's glimmet, dropping it, and seeding
 * ambient lines.
 */
#include "core/sessions.hpp"

#include <algorithm>
#include <string>

#include "core/hash.hpp"

namespace glimmets {

std::string_view state_name(GlimmetState state) {
  switch (state) {
    case GlimmetState::idle: return "idle";
    case GlimmetState::working: return "working";
    case GlimmetState::needsYou: return "needsYou";
    case GlimmetState::done: return "done";
    case GlimmetState::leaving: return "leaving";
    case GlimmetState::gone: return "gone";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray byte; it reads
  // as idle.
  return "idle";
}

std::string_view family_name(ModelFamily family) {
  switch (family) {
    case ModelFamily::haiku: return "haiku";
    case ModelFamily::sonnet: return "sonnet";
    case ModelFamily::opus: return "opus";
    case ModelFamily::fable: return "fable";
  }
  return "sonnet";
}

void note_config_dir(Sessions& sessions, std::string_view folder) {
  if (folder.empty()) return;
  // A linear scan keeps first-seen order and stops a folder from being added twice.
  if (std::ranges::find(sessions.configDirs, folder) != sessions.configDirs.end()) return;
  sessions.configDirs.emplace_back(folder);
}

Glimmet& glimmet_entry(Sessions& sessions, const std::string& session_id) {
  auto found = sessions.glimmets.find(session_id);
  if (found != sessions.glimmets.end()) return found->second;
  Glimmet fresh;
  fresh.sessionId = session_id;
  // The counter is incremented first, so creation numbers start at 1; looking up an existing id
  // never advances it.
  fresh.creation = ++sessions.createdCount;
  return sessions.glimmets.emplace(session_id, std::move(fresh)).first->second;
}

void remove_glimmet_entry(Sessions& sessions, const std::string& session_id) {
  sessions.glimmets.erase(session_id);
}

LineSeed seed_for(std::string_view text, std::uint64_t time_ms) {
  // 0xFF cannot occur in UTF-8, so it marks where the text ends and the time begins.
  std::string bytes;
  // Nine extra bytes: the separator and eight time bytes.
  bytes.reserve(text.size() + 9);
  bytes.append(text);
  bytes.push_back(static_cast<char>(0xFF));
  // Lowest byte first, so 258 ms appends 02 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((time_ms >> (8 * i)) & 0xFF));
  // Every fresh seed starts at step zero.
  return LineSeed{siphash13(bytes), time_ms, 0};
}

}  // namespace glimmets
