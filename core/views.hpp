#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions.hpp"
#include "core/settings.hpp"

// What the pages see of a glimmet. The same views, with the built-in appearance,
// tell the registry whether anything visible changed.
namespace glimmets {

struct AskView {
  std::uint64_t id = 0;
  std::string tool;
  std::string text;
  bool danger = false;
  bool allowable = false;
  bool allowUnseen = true;
  std::vector<Question> questions;
  bool fromSubagent = false;
  bool cut = false;

  bool operator==(const AskView&) const = default;
};

struct SubagentView {
  std::string toolUseId;
  std::optional<std::string> agentId;
  std::string subagentType;
  ModelFamily family = ModelFamily::sonnet;
  bool done = false;  // "state": "running" or "done"
  std::optional<std::string> bubble;
  bool bubbleDanger = false;
  std::optional<std::string> task;
  std::uint64_t launchedAtMs = 0;
  std::optional<std::uint64_t> contextTokens;
  std::optional<std::uint64_t> contextLimit;

  bool operator==(const SubagentView&) const = default;
};

struct GlimmetView {
  std::string sessionId;
  std::string configDir;
  std::string cwd;
  std::string project;
  GlimmetState state = GlimmetState::idle;
  std::optional<std::string> bubble;
  bool bubbleDanger = false;
  bool bubbleSpeech = false;
  std::optional<std::uint64_t> noticedAtMs;
  std::optional<std::uint64_t> doneAtMs;
  bool hushed = false;
  std::optional<AskView> ask;
  std::uint64_t moreAsks = 0;
  std::optional<std::uint32_t> claudePid;  // the agent's process, whichever the agent
  std::optional<ModelFamily> family;
  std::optional<std::string> otherModel;
  std::optional<std::uint64_t> contextTokens;
  std::optional<std::uint64_t> contextLimit;
  std::uint32_t linesAdded = 0;
  std::uint32_t linesRemoved = 0;
  std::vector<SubagentView> subagents;
  std::uint64_t hiddenSubagents = 0;
  Appearance appearance;

  bool operator==(const GlimmetView&) const = default;
};

GlimmetView glimmet_view(const Glimmet& glimmet, const Appearance& appearance, bool paranoid);

// Every glimmet, gone ones included, in creation order, each with the built-in
// appearance of its palette slot and the registry's paranoid switch.
std::vector<GlimmetView> plain_views(const Sessions& sessions);

// For two lists of the same length: does any pair at the same position differ? Callers
// compare the lengths first: lists of different lengths differ.
bool views_differ(const std::vector<GlimmetView>& before, const std::vector<GlimmetView>& after);

// The plain views before an event or a merge, kept only as far as one can change
// them: it touches one glimmet, may create or remove it, and may note a folder.
// Building every view twice per change made ingestion and start-up recovery quadratic.
struct ViewsBefore {
  std::string session_id;
  std::optional<GlimmetView> view;  // none: the glimmet did not exist
  size_t glimmet_count = 0;
  size_t folder_count = 0;
};

ViewsBefore views_before(const Sessions& sessions, const std::string& session_id);

// Answers exactly what comparing the whole plain_views lists before and after would.
bool views_changed(const ViewsBefore& before, const Sessions& sessions);

void sort_by_creation(std::vector<std::reference_wrapper<const Glimmet>>& glimmets);

std::optional<ModelFamily> model_family(std::string_view model);
std::uint64_t context_limit(const std::optional<std::string>& model, std::uint64_t peak);

// The last non-empty component of a folder, "/" and "\" both separating.
std::string project_name(std::string_view cwd);

}  // namespace glimmets
