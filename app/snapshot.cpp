/*
 * Builds the sessions' snapshot and writes it as JSON text. build_snapshot runs with the sessions
 * lock held and takes the registry lock. It orders glimmets by creation and resolves each one's
 * look from three layers: the defaults file, its config folder's setup file and its project file.
 * Folder lookups are cached for the one snapshot. write_snapshot turns the views into compact JSON
 * through the put_ helpers, which all append to one string. deliver_in_order drops a snapshot
 * older than the last one sent to a window, and snapshot_step builds under the lock and defers the
 * broadcast until the caller releases it.
 */
#include "app/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/paths.hpp"
#include "core/projects.hpp"
#include "core/safe_files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace glimmets {
namespace {

// Room reserved for a snapshot's text: the empty list, then about what a view and a
// subagent take, so a large snapshot is not copied over and over as it grows.
constexpr size_t kSnapshotReserve = 128;
// These per-item sizes only set the first reservation; longer text still works, the string just
// grows.
constexpr size_t kViewBytes = 1024;
constexpr size_t kSubagentBytes = 384;

// The cached reading of a settings file, read again only when missing or stale.
const LoadedSettings& cached_entry(SettingsFiles& files, StalePaths& stale, const std::string& path,
                                   SettingsLoader loader) {
  // When nothing is stale the set lookup is skipped. cached_settings must leave an entry for path,
  // because the iterator is used below without a check.
  auto entry = files.find(path);
  if (entry == files.end() || (!stale.empty() && stale.contains(path))) {
    cached_settings(files, stale, path, loader);
    entry = files.find(path);
  }
  return entry->second;
}

// When canonical_path gives nothing, the path as given is used, so lookups still have a key.
std::string canonical_or_same(const std::string& path) { return canonical_path(path).value_or(path); }

// A linear scan that returns the first index same_path matches, so the order of the seen list
// decides which index a folder gets.
std::optional<size_t> first_same_path(const std::vector<std::string>& paths, std::string_view path) {
  for (size_t i = 0; i < paths.size(); ++i) {
    if (same_path(paths[i], path)) return i;
  }
  return std::nullopt;
}

// --- the writer --------------------------------------------------------------------

// A fixed piece of text, its length known where it is written.
template <size_t N>
void put_raw(std::string& out, const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 bytes are appended: put_raw(out, "null") adds 4.
  out.append(text, N - 1);
}

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether any byte of the word is zero, below 0x20, or 0x80 and above.
constexpr bool any_special(std::uint64_t w) {
  auto zero_in = [](std::uint64_t x) { return (x - kEachByte) & ~x & kHighBits; };
  std::uint64_t control = (w - 0x20 * kEachByte) & ~w & kHighBits;
  return (control | zero_in(w ^ ('"' * kEachByte)) | zero_in(w ^ ('\\' * kEachByte)) | (w & kHighBits)) != 0;
}

// The same test one byte at a time, for a tail shorter than a word and for finding which byte of a
// flagged word stopped the run.
bool is_special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// How many bytes from the start can be copied as they are, eight at a time.
size_t plain_run(const char* data, size_t size) {
  size_t i = 0;
  // Whole words are tested while eight bytes remain; after a flagged word, or at the tail, bytes
  // are checked singly, so the run ends exactly at the first special byte. For the text ab"cd the
  // answer is 2.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (any_special(word)) break;
  }
  while (i < size && !is_special(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// Writes the text quoted, with JSON's escapes; answers whether it held non-ASCII bytes.
bool put_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = text.data();
  const size_t size = text.size();
  bool wide = false;
  out.push_back('"');
  // copied lags behind i: plain bytes and non-ASCII bytes are passed over without copying, and the
  // pending run is appended only when an escape is due or at the end.
  size_t copied = 0;  // start of the run not yet copied
  size_t i = 0;
  while (true) {
    i += plain_run(data + i, size - i);
    if (i == size) break;
    auto c = static_cast<unsigned char>(data[i]);
    // Bytes from 0x80 up are kept as they are, not escaped; they only mark the text as wide so the
    // caller checks its UTF-8.
    if (c >= 0x80) {
      wide = true;
      ++i;
      continue;
    }
    // Flush the pending plain run before this byte's escape.
    out.append(data + copied, i - copied);
    switch (c) {
      case '"': put_raw(out, "\\\""); break;
      case '\\': put_raw(out, "\\\\"); break;
      case '\b': put_raw(out, "\\b"); break;
      case '\t': put_raw(out, "\\t"); break;
      case '\n': put_raw(out, "\\n"); break;
      case '\f': put_raw(out, "\\f"); break;
      case '\r': put_raw(out, "\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    // Step past the escaped byte and start the next pending run after it.
    copied = ++i;
  }
  out.append(data + copied, size - copied);
  out.push_back('"');
  return wide;
}

// Text that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes, as the
// general JSON writer does.
void put_string(std::string& out, std::string_view text) {
  // ASCII-only text is written once and never validated. Wide text is checked, and when it is not
  // valid UTF-8 the output is cut back to before and the repaired text is written in its place.
  size_t before = out.size();
  if (put_escaped(out, text) && !is_valid_utf8(text)) {
    out.resize(before);
    put_escaped(out, to_valid_utf8(text));
  }
}

void put_number(std::string& out, std::uint64_t value) {
  // format_int formats into its own buffer, so no temporary string is built.
  fmt::format_int digits(value);
  out.append(digits.data(), digits.size());
}

void put_bool(std::string& out, bool value) {
  if (value) {
    put_raw(out, "true");
  } else {
    put_raw(out, "false");
  }
}


// An absent value writes null rather than dropping the key, so each object always carries the same
// keys.
void put_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    put_string(out, *value);
  } else {
    put_raw(out, "null");
  }
}

template <class T>
void put_optional_number(std::string& out, const std::optional<T>& value) {
  if (value) {
    put_number(out, *value);
  } else {
    put_raw(out, "null");
  }
}

// Writes the question's keys without the enclosing braces; put_ask adds them around each question.
void put_question(std::string& out, const Question& q) {
  put_raw(out, "\"question\":");
  put_string(out, q.question);
  put_raw(out, ",\"header\":");
  put_string(out, q.header);
  put_raw(out, ",\"options\":");
  out.push_back('[');
  for (size_t i = 0; i < q.options.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('{');
    put_raw(out, "\"label\":");
    put_string(out, q.options[i].label);
    // An option's description key appears only when the option has one.
    if (q.options[i].description) {
      put_raw(out, ",\"description\":");
      put_string(out, *q.options[i].description);
    }
    out.push_back('}');
  }
  out.push_back(']');
  put_raw(out, ",\"multiSelect\":");
  put_bool(out, q.multiSelect);
  // Only when true, so a whole question reads as it always has.
  if (q.cut) put_raw(out, ",\"cut\":true");
}

void put_ask(std::string& out, const AskView& ask) {
  out.push_back('{');
  put_raw(out, "\"id\":");
  put_number(out, ask.id);
  put_raw(out, ",\"tool\":");
  put_string(out, ask.tool);
  put_raw(out, ",\"text\":");
  put_string(out, ask.text);
  put_raw(out, ",\"danger\":");
  put_bool(out, ask.danger);
  put_raw(out, ",\"allowable\":");
  put_bool(out, ask.allowable);
  put_raw(out, ",\"allowUnseen\":");
  put_bool(out, ask.allowUnseen);
  put_raw(out, ",\"questions\":");
  out.push_back('[');
  for (size_t i = 0; i < ask.questions.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('{');
    put_question(out, ask.questions[i]);
    out.push_back('}');
  }
  out.push_back(']');
  put_raw(out, ",\"fromSubagent\":");
  put_bool(out, ask.fromSubagent);
  // Unlike a question's cut, the ask's cut is always written.
  put_raw(out, ",\"cut\":");
  put_bool(out, ask.cut);
  out.push_back('}');
}

void put_subagent(std::string& out, const SubagentView& s) {
  out.push_back('{');
  put_raw(out, "\"toolUseId\":");
  put_string(out, s.toolUseId);
  put_raw(out, ",\"agentId\":");
  put_optional(out, s.agentId);
  put_raw(out, ",\"subagentType\":");
  put_string(out, s.subagentType);
  put_raw(out, ",\"family\":");
  put_string(out, family_name(s.family));
  put_raw(out, ",\"state\":");
  // done goes out as a state word, done or running, not as a boolean.
  put_string(out, s.done ? "done" : "running");
  put_raw(out, ",\"bubble\":");
  put_optional(out, s.bubble);
  put_raw(out, ",\"bubbleDanger\":");
  put_bool(out, s.bubbleDanger);
  put_raw(out, ",\"task\":");
  put_optional(out, s.task);
  put_raw(out, ",\"launchedAtMs\":");
  put_number(out, s.launchedAtMs);
  put_raw(out, ",\"contextTokens\":");
  put_optional_number(out, s.contextTokens);
  put_raw(out, ",\"contextLimit\":");
  put_optional_number(out, s.contextLimit);
  out.push_back('}');
}

void put_appearance(std::string& out, const Appearance& a) {
  out.push_back('{');
  put_raw(out, "\"color\":");
  put_string(out, a.color);
  put_raw(out, ",\"size\":");
  put_string(out, size_name(a.size));
  put_raw(out, ",\"character\":");
  put_string(out, a.character);
  put_raw(out, ",\"onDone\":");
  put_string(out, on_done_name(a.onDone));
  put_raw(out, ",\"sound\":");
  put_bool(out, a.sound);
  put_raw(out, ",\"nudgeAfterSec\":");
  put_number(out, a.nudgeAfterSec);
  put_raw(out, ",\"knockAfterSec\":");
  put_number(out, a.knockAfterSec);
  put_raw(out, ",\"maxVisibleSubagents\":");
  put_number(out, a.maxVisibleSubagents);
  put_raw(out, ",\"sizeByModel\":");
  put_bool(out, a.sizeByModel);
  put_raw(out, ",\"subagentBubbles\":");
  put_bool(out, a.subagentBubbles);
  put_raw(out, ",\"subagentCommands\":");
  put_bool(out, a.subagentCommands);
  put_raw(out, ",\"typewriterBubbles\":");
  put_bool(out, a.typewriterBubbles);
  put_raw(out, ",\"bubblesOnHover\":");
  put_bool(out, a.bubblesOnHover);
  put_raw(out, ",\"bubbleTextSize\":");
  put_string(out, text_size_name(a.bubbleTextSize));
  out.push_back('}');
}

void put_view(std::string& out, const GlimmetView& v) {
  out.push_back('{');
  put_raw(out, "\"sessionId\":");
  put_string(out, v.sessionId);
  put_raw(out, ",\"configDir\":");
  put_string(out, v.configDir);
  put_raw(out, ",\"cwd\":");
  put_string(out, v.cwd);
  put_raw(out, ",\"project\":");
  put_string(out, v.project);
  put_raw(out, ",\"state\":");
  put_string(out, state_name(v.state));
  put_raw(out, ",\"bubble\":");
  put_optional(out, v.bubble);
  put_raw(out, ",\"bubbleDanger\":");
  put_bool(out, v.bubbleDanger);
  put_raw(out, ",\"bubbleSpeech\":");
  put_bool(out, v.bubbleSpeech);
  put_raw(out, ",\"noticedAtMs\":");
  put_optional_number(out, v.noticedAtMs);
  put_raw(out, ",\"doneAtMs\":");
  put_optional_number(out, v.doneAtMs);
  put_raw(out, ",\"hushed\":");
  put_bool(out, v.hushed);
  put_raw(out, ",\"ask\":");
  // ask and family write null when absent, in the same way as the optional fields.
  if (v.ask) {
    put_ask(out, *v.ask);
  } else {
    put_raw(out, "null");
  }
  put_raw(out, ",\"moreAsks\":");
  put_number(out, v.moreAsks);
  put_raw(out, ",\"claudePid\":");
  put_optional_number(out, v.claudePid);
  put_raw(out, ",\"family\":");
  if (v.family) {
    put_string(out, family_name(*v.family));
  } else {
    put_raw(out, "null");
  }
  put_raw(out, ",\"otherModel\":");
  put_optional(out, v.otherModel);
  put_raw(out, ",\"contextTokens\":");
  put_optional_number(out, v.contextTokens);
  put_raw(out, ",\"contextLimit\":");
  put_optional_number(out, v.contextLimit);
  put_raw(out, ",\"linesAdded\":");
  put_number(out, v.linesAdded);
  put_raw(out, ",\"linesRemoved\":");
  put_number(out, v.linesRemoved);
  put_raw(out, ",\"subagents\":");
  out.push_back('[');
  for (size_t i = 0; i < v.subagents.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_subagent(out, v.subagents[i]);
  }
  out.push_back(']');
  put_raw(out, ",\"hiddenSubagents\":");
  put_number(out, v.hiddenSubagents);
  put_raw(out, ",\"appearance\":");
  put_appearance(out, v.appearance);
  out.push_back('}');
}

}  // namespace

Snapshot build_snapshot(Sessions& sessions, Guarded<Registry>& shared, const SnapshotLoaders& loaders) {
  // The registry stays locked for the whole build: its seen list, settings caches and stale set
  // are read and changed below.
  auto registry = lock_registry(shared);
  Snapshot snapshot;
  // Counted under the sessions lock, so a later build always gets a higher number;
  // deliver_in_order compares these numbers.
  snapshot.sequence = ++sessions.snapshotCount;

  std::vector<std::reference_wrapper<const Glimmet>> ordered;
  ordered.reserve(sessions.glimmets.size());
  // The references point into sessions.glimmets, which the held sessions lock keeps unchanged
  // until the views are built.
  for (const auto& [id, glimmet] : sessions.glimmets) ordered.emplace_back(glimmet);
  sort_by_creation(ordered);

  const SettingsPatch* defaults = nullptr;
  // no_settings lives for the whole call, so patch pointers into it stay valid for every view.
  const LoadedSettings no_settings;
  if (registry->config_dir) {
    defaults = &cached_entry(registry->defaults_settings, registry->stale,
                             join_path(*registry->config_dir, "defaults.json"), loaders.defaults)
                    .patch;
  } else {
    defaults = &no_settings.patch;
  }

  // Sessions share config folders and often working folders: within one snapshot each
  // is resolved and looked up once.
  struct SetupLayer {
    std::string folder;  // canonical, else as given
    std::uint64_t slot = 0;
    const SettingsPatch* patch = nullptr;
  };
  // Keys are views of each glimmet's own strings, valid for the call; a folder is resolved once
  // however many sessions share it.
  std::unordered_map<std::string_view, SetupLayer> setups;
  std::unordered_map<std::string_view, std::string> folders;
  struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  // By the config and working folders' entries above.
  std::unordered_map<std::pair<const void*, const void*>, const SettingsPatch*, PairHash> projects;

  snapshot.views.reserve(ordered.size());
  for (const Glimmet& glimmet : ordered) {
    // In this map and in folders, values sit in node-based containers whose element addresses stay
    // put as they grow; the project cache below keys on those addresses.
    auto [setup, fresh_setup] = setups.try_emplace(glimmet.configDir);
    if (fresh_setup) {
      SetupLayer& layer = setup->second;
      // The slot starts as the folder's index in sessions.configDirs, or that list's size when
      // absent. A non-empty canonical folder then takes its index in the registry's seen list,
      // appended if new, so it keeps one slot across snapshots and folders differently spelled but
      // matched by same_path share it.
      auto noted = std::ranges::find(sessions.configDirs, glimmet.configDir);
      layer.slot = static_cast<std::uint64_t>(noted - sessions.configDirs.begin());
      layer.folder = canonical_or_same(glimmet.configDir);
      if (!layer.folder.empty()) {
        auto position = first_same_path(registry->seen, layer.folder);
        if (!position) {
          registry->seen.push_back(layer.folder);
          position = registry->seen.size() - 1;
        }
        layer.slot = *position;
      } else if (auto position = first_same_path(registry->seen, layer.folder)) {
        layer.slot = *position;
      }
      // Without a folder there is no setup file; "glimmets.json" alone would name a file
      // wherever the app happened to be started.
      layer.patch = layer.folder.empty() ? &no_settings.patch
                                         : &cached_entry(registry->setup_settings, registry->stale,
                                                         join_path(layer.folder, "glimmets.json"), loaders.settings)
                                                .patch;
    }
    const SetupLayer& layer = setup->second;

    auto [folder, fresh_folder] = folders.try_emplace(glimmet.cwd);
    if (fresh_folder) folder->second = canonical_or_same(glimmet.cwd);
    const std::string& cwd = folder->second;

    const SettingsPatch* project = nullptr;
    if (!cwd.empty()) {
      // The key is the pair of addresses of the layer and the cwd string. A pair's first sighting
      // asks the registry for its project file. When there is no file, nullptr is stored, so that
      // pair is not looked up again in this snapshot.
      auto [known, fresh_pair] = projects.try_emplace({&layer, &cwd}, nullptr);
      if (fresh_pair) {
        const std::optional<std::string>& file = project_entry(*registry, ProjectKey{layer.folder, cwd});
        if (file) {
          known->second = &cached_entry(registry->project_settings, registry->stale, *file, loaders.settings).patch;
        }
      }
      project = known->second;
    }

    // project may be null; resolve_appearance combines the slot with the defaults, setup and
    // project layers.
    snapshot.views.push_back(
        glimmet_view(glimmet, resolve_appearance(layer.slot, *defaults, *layer.patch, project), sessions.paranoid));
  }
  // Read after the loop, so the count includes folders this snapshot appended.
  snapshot.slots_taken = registry->seen.size();
  return snapshot;
}

std::string write_snapshot(const std::vector<GlimmetView>& views) {
  std::string out;
  size_t estimate = kSnapshotReserve;
  // Example: views with 3 and 0 subagents reserve 128 + (1024 + 3 * 384) + 1024 = 3328 bytes.
  for (const GlimmetView& view : views) estimate += kViewBytes + view.subagents.size() * kSubagentBytes;
  out.reserve(estimate);
  out.append("{\"glimmets\":[");
  for (size_t i = 0; i < views.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_view(out, views[i]);
  }
  out.append("]}");
  return out;
}

Result<bool> deliver_in_order(SnapshotOrder& order, const std::string& label, std::uint64_t sequence,
                              const std::function<Result<void>()>& emit) {
  std::lock_guard lock(order.mutex);
  // A label's first snapshot is always sent. After that an older sequence is refused while an
  // equal one is sent again. The record is updated before emit runs, so a failed emit still counts
  // as delivered. With 7 recorded, 5 answers false, and 7 or 8 runs emit.
  auto [last, fresh] = order.delivered.try_emplace(label, sequence);
  if (!fresh) {
    if (sequence < last->second) return false;
    last->second = sequence;
  }
  auto sent = emit();
  if (!sent) return std::unexpected(sent.error());
  return true;
}

std::function<std::function<void()>(Sessions&)> snapshot_step(
    std::shared_ptr<Guarded<Registry>> registry, std::function<void(Snapshot)> broadcast) {
  return [registry = std::move(registry), broadcast = std::move(broadcast)](Sessions& sessions) {
    // Uses the default loaders. The snapshot is held by shared_ptr so the returned std::function,
    // which must be copyable, carries it without copying the views. Each call moves it out, so
    // only the first call is sure to broadcast the built views.
    auto snapshot = std::make_shared<Snapshot>(build_snapshot(sessions, *registry));
    return std::function<void()>([broadcast, snapshot] { broadcast(std::move(*snapshot)); });
  };
}

}  // namespace glimmets
