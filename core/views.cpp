/*
 * Builds the views the pages see from each glimmet, its first ask and its latest subagents, and
 * derives model families and context limits from model strings. plain_views sorts glimmets by
 * creation and gives each the built-in appearance of its folder's slot in configDirs. views_before
 * keeps only the one view an event can change, plus two counts. views_changed uses them to tell
 * whether the plain list would differ, without rebuilding that list.
 */
#include "core/views.hpp"

#include <algorithm>

#include "core/ambient.hpp"
#include "core/text.hpp"

namespace glimmets {

namespace {

// Lists of at most this many glimmets use an insertion sort, longer ones stable_sort; both keep
// equal creation values in their given order.
constexpr size_t kInsertionSortLimit = 20;

// Whether the text holds the lower-case needle, ASCII letters of the text compared
// without case. Views are built for every glimmet on every event, so nothing is copied.
bool contains_folded(std::string_view text, std::string_view needle) {
  // The needle must already be lower case; only the text is folded.
  if (needle.size() > text.size()) return false;
  for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && ascii_lower(text[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

AskView ask_view(const Ask& ask, bool paranoid) {
  return AskView{ask.id,        ask.tool,      ask.text, ask.danger, ask.allowable, !paranoid,
                 ask.questions, ask.agentId.has_value(), ask.cut};
}

SubagentView subagent_view(const Subagent& s) {
  SubagentView view;
  view.toolUseId = s.toolUseId;
  view.agentId = s.agentId;
  view.subagentType = s.subagentType;
  view.family = s.family;
  view.done = s.done;
  view.bubble = s.bubble;
  // A danger flag without a bubble is dropped.
  view.bubbleDanger = s.bubble && s.bubbleDanger;
  view.task = s.task;
  view.launchedAtMs = s.launchedAtMs;
  view.contextTokens = s.contextTokens;
  // A subagent with no model gets no limit.
  if (s.model) view.contextLimit = context_limit(s.model, s.peakContext);
  return view;
}

// One glimmet's entry of plain_views.
GlimmetView plain_view(const Sessions& sessions, const Glimmet& glimmet) {
  // A folder never noted takes the slot after the last noted one.
  auto noted = std::ranges::find(sessions.configDirs, glimmet.configDir);
  // With configDirs {A, B}, a glimmet of B gets slot 1, and one of an unnoted folder gets slot 2.
  auto slot = static_cast<std::uint64_t>(noted - sessions.configDirs.begin());
  return glimmet_view(glimmet, builtin_appearance(slot), sessions.paranoid);
}

}  // namespace

std::optional<ModelFamily> model_family(std::string_view model) {
  // Order matters: a name holding several family words takes the first one checked.
  if (contains_folded(model, "fable")) return ModelFamily::fable;
  if (contains_folded(model, "opus")) return ModelFamily::opus;
  if (contains_folded(model, "sonnet")) return ModelFamily::sonnet;
  if (contains_folded(model, "haiku")) return ModelFamily::haiku;
  return std::nullopt;
}

std::uint64_t context_limit(const std::optional<std::string>& model, std::uint64_t peak) {
  bool million = model && contains_folded(*model, "[1m]");
  // A "[1m]" in the model name, or a peak above 200000 tokens, gives the million limit; a peak of
  // exactly 200000 keeps 200000.
  return million || peak > 200000 ? 1000000 : 200000;
}

std::string project_name(std::string_view cwd) {
  size_t end = cwd.size();
  while (end > 0) {
    // Trailing separators yield empty components, which are skipped: "/a/b/" gives "b", while "/"
    // or "" gives an empty name.
    size_t start = cwd.find_last_of("/\\", end - 1);
    size_t begin = start == std::string_view::npos ? 0 : start + 1;
    if (begin < end) return std::string(cwd.substr(begin, end - begin));
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

GlimmetView glimmet_view(const Glimmet& g, const Appearance& appearance, bool paranoid) {
  GlimmetView view;
  view.sessionId = g.sessionId;
  view.configDir = g.configDir;
  view.cwd = g.cwd;
  view.project = project_name(g.cwd);
  view.state = g.state;
  if (auto line = bubble_line(g)) {
    view.bubble = std::move(line->text);
    view.bubbleDanger = line->danger;
    view.bubbleSpeech = line->speech;
  }
  view.noticedAtMs = g.noticedAtMs;
  view.doneAtMs = g.doneAtMs;
  view.hushed = g.hushed;
  if (!g.asks.empty()) {
    view.ask = ask_view(g.asks.front(), paranoid);
    // moreAsks counts the asks after the first one, which is the one shown.
    view.moreAsks = g.asks.size() - 1;
  }
  view.claudePid = g.pid;
  if (g.model) {
    view.family = model_family(*g.model);
    // A model that matches no family keeps its name in otherModel.
    if (!view.family) view.otherModel = g.model;
    view.contextLimit = context_limit(g.model, g.peakContext);
  }
  view.contextTokens = g.contextTokens;
  view.linesAdded = g.linesAdded;
  view.linesRemoved = g.linesRemoved;
  size_t count = g.subagents.size();
  // The last subagents are kept: with 5 subagents and a limit of 3, the last three are shown and
  // hiddenSubagents is 2.
  size_t visible = static_cast<size_t>(std::min<std::uint64_t>(appearance.maxVisibleSubagents, count));
  view.hiddenSubagents = count - visible;
  view.subagents.reserve(visible);
  for (size_t i = count - visible; i < count; ++i) view.subagents.push_back(subagent_view(g.subagents[i]));
  view.appearance = appearance;
  return view;
}

void sort_by_creation(std::vector<std::reference_wrapper<const Glimmet>>& glimmets) {
  auto earlier = [](const Glimmet& a, const Glimmet& b) { return a.creation < b.creation; };
  if (glimmets.size() <= kInsertionSortLimit) {
    for (size_t i = 1; i < glimmets.size(); ++i) {
      // The strict comparison never swaps equal creations, so ties keep their order.
      for (size_t j = i; j > 0 && earlier(glimmets[j], glimmets[j - 1]); --j) std::swap(glimmets[j], glimmets[j - 1]);
    }
  } else {
    std::ranges::stable_sort(glimmets, earlier);
  }
}

std::vector<GlimmetView> plain_views(const Sessions& sessions) {
  std::vector<std::reference_wrapper<const Glimmet>> ordered;
  ordered.reserve(sessions.glimmets.size());
  // References avoid copying glimmets while sorting.
  for (const auto& [id, glimmet] : sessions.glimmets) ordered.emplace_back(glimmet);
  sort_by_creation(ordered);

  std::vector<GlimmetView> views;
  views.reserve(ordered.size());
  for (const Glimmet& glimmet : ordered) views.push_back(plain_view(sessions, glimmet));
  return views;
}

bool views_differ(const std::vector<GlimmetView>& before, const std::vector<GlimmetView>& after) {
  // Only positions that both lists have are compared.
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] != after[i]) return true;
  }
  return false;
}

ViewsBefore views_before(const Sessions& sessions, const std::string& session_id) {
  ViewsBefore before{session_id, std::nullopt, sessions.glimmets.size(), sessions.configDirs.size()};
  auto found = sessions.glimmets.find(session_id);
  if (found != sessions.glimmets.end()) before.view = plain_view(sessions, found->second);
  return before;
}

bool views_changed(const ViewsBefore& before, const Sessions& sessions) {
  // Creating or removing a glimmet changes the count, so those cases end here.
  if (sessions.glimmets.size() != before.glimmet_count) return true;
  auto found = sessions.glimmets.find(before.session_id);
  if (found == sessions.glimmets.end()) return false;  // neither there before nor now
  if (!before.view) return true;
  if (sessions.configDirs.size() != before.folder_count) {
    // A newly noted folder moves every glimmet of an unnoted folder to the next slot.
    for (const auto& [id, other] : sessions.glimmets) {
      // Only glimmets of unnoted folders take their slot from the folder count. The touched
      // glimmet is left out because its own view is compared below.
      if (id != before.session_id && std::ranges::find(sessions.configDirs, other.configDir) == sessions.configDirs.end()) {
        return true;
      }
    }
  }
  // The touched glimmet's view is rebuilt with the current folders and compared with the view kept
  // before.
  return plain_view(sessions, found->second) != *before.view;
}

}  // namespace glimmets
