#include "core/subagents.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/views.hpp"

namespace glimmets {

namespace {

Subagents::iterator with_agent_id(Subagents& list, std::string_view agentId) {
  return std::ranges::find_if(list, [&](const Subagent& s) { return s.agentId == agentId; });
}

bool is_inherit(std::string_view model) {
  constexpr std::string_view kInherit = "inherit";
  return std::ranges::equal(model, kInherit, [](char a, char b) { return ascii_lower(a) == b; });
}

void finish(Subagent& s) {
  s.done = true;
  s.bubble.reset();
}

}  // namespace

ModelFamily subagent_family(const std::optional<std::string>& model,
                            const std::optional<std::string>& sessionModel) {
  if (model && !model->empty() && !is_inherit(*model)) {
    return model_family(*model).value_or(ModelFamily::sonnet);
  }
  if (!sessionModel) return ModelFamily::sonnet;
  return model_family(*sessionModel).value_or(ModelFamily::sonnet);
}

void add_task_subagent(Subagents& list, std::string_view toolUseId, std::string_view subagentType,
                       ModelFamily family, std::optional<std::string> task, std::uint64_t launchedAtMs) {
  if (std::ranges::any_of(list, [&](const Subagent& s) { return s.toolUseId == toolUseId; })) return;
  Subagent s;
  s.toolUseId = toolUseId;
  s.subagentType = subagentType;
  s.family = family;
  s.task = std::move(task);
  s.isAsync = true;
  s.launchedAtMs = launchedAtMs;
  list.push_back(std::move(s));
}

void bind_subagent(Subagents& list, std::string_view agentId, std::string_view agentType) {
  if (with_agent_id(list, agentId) != list.end()) return;
  auto unbound = std::ranges::find_if(
      list, [&](const Subagent& s) { return !s.agentId && s.subagentType == agentType; });
  if (unbound != list.end()) unbound->agentId = std::string(agentId);
}

void finish_task_subagent(Subagents& list, std::string_view toolUseId, const Json& response) {
  auto found = std::ranges::find_if(list, [&](const Subagent& s) { return s.toolUseId == toolUseId; });
  if (found == list.end()) return;
  Subagent& s = *found;
  if (response.is_object()) {
    if (const std::string* agentId = string_member(response, "agentId")) {
      for (Subagent& other : list) {
        if (&other != &s && other.agentId == *agentId) other.agentId.reset();
      }
      s.agentId = *agentId;
    }
    if (const std::string* resolved = string_member(response, "resolvedModel")) {
      s.family = model_family(*resolved).value_or(ModelFamily::sonnet);
    }
    s.taskReturned = true;
    const Json* isAsync = member(response, "isAsync");
    if (isAsync && isAsync->is_boolean()) {
      s.isAsync = isAsync->get<bool>();
      if (s.isAsync) return;  // keeps running in the background
    } else {
      s.isAsync = false;
    }
  } else {
    s.taskReturned = true;
    s.isAsync = false;
  }
  // A synchronous subagent whose stop came before its call returned.
  if (s.done) list.erase(found);
}

void stop_subagent(Subagents& list, std::string_view agentId) {
  auto found = with_agent_id(list, agentId);
  if (found == list.end()) return;
  finish(*found);
  if (found->taskReturned && !found->isAsync) list.erase(found);
}

bool remove_subagent(Subagents& list, const std::optional<std::string>& taskId,
                     const std::optional<std::string>& toolUseId) {
  if (taskId) {
    auto found = with_agent_id(list, *taskId);
    if (found != list.end()) {
      list.erase(found);
      return true;
    }
  }
  if (toolUseId) {
    auto found = std::ranges::find_if(list, [&](const Subagent& s) { return s.toolUseId == *toolUseId; });
    if (found != list.end()) {
      list.erase(found);
      return true;
    }
  }
  return false;
}

void upsert_subagent(Subagents& list, const SubagentSeed& seed) {
  auto incomplete = std::ranges::find_if(
      list, [&](const Subagent& s) { return s.agentId == seed.agentId && s.toolUseId.empty(); });
  if (incomplete != list.end()) {
    incomplete->toolUseId = seed.toolUseId;
    incomplete->task = seed.task;
    incomplete->family = seed.family;
    incomplete->isAsync = seed.isAsync;
    return;
  }
  bool known = std::ranges::any_of(list, [&](const Subagent& s) {
    return s.agentId == seed.agentId || (!seed.toolUseId.empty() && s.toolUseId == seed.toolUseId);
  });
  if (known) return;
  Subagent s;
  s.toolUseId = seed.toolUseId;
  s.agentId = seed.agentId;
  s.subagentType = seed.subagentType;
  s.family = seed.family;
  s.task = seed.task;
  s.taskReturned = true;
  s.isAsync = seed.isAsync;
  s.launchedAtMs = seed.launchedAtMs;
  s.readingDue = true;
  list.push_back(std::move(s));
}

void settle_background_subagents(Subagents& list, const std::vector<BackgroundTask>& tasks) {
  for (Subagent& s : list) {
    if (s.done || !s.taskReturned) continue;
    bool still_listed = s.agentId && std::ranges::any_of(tasks, [&](const BackgroundTask& t) {
                          return t.type == "subagent" && t.id == *s.agentId;
                        });
    if (!still_listed) finish(s);
  }
}

bool has_unknown_background_agent(const Subagents& list, const std::vector<BackgroundTask>& tasks) {
  return std::ranges::any_of(tasks, [&](const BackgroundTask& t) {
    return t.type == "subagent" &&
           std::ranges::none_of(list, [&](const Subagent& s) { return s.agentId == t.id; });
  });
}

}  // namespace glimmets
