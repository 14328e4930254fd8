/*
 * Keeps one glimmet's subagent list in step with the events that describe it. A Task launch adds
 * an entry keyed by tool use id, a later event binds its agent id, and the Task's return and the
 * agent's stop each mark their half. A synchronous entry is erased once both halves have arrived,
 * in either order. Entries first seen through their own events, or recovered from files, enter
 * through upsert_subagent. A Stop event's background task list finishes returned entries it no
 * longer names.
 */
#include "core/subagents.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/views.hpp"

namespace glimmets {

namespace {

Subagents::iterator with_agent_id(Subagents& list, std::string_view agent_id) {
  // Returns the first match; an entry without an agent id never matches, because an empty optional
  // compares unequal to a string.
  return std::ranges::find_if(list, [&](const Subagent& s) { return s.agentId == agent_id; });
}

bool is_inherit(std::string_view model) {
  constexpr std::string_view kInherit = "inherit";
  // Case-insensitive, and the lengths must match: "Inherit" matches, "inherited" does not.
  return std::ranges::equal(model, kInherit, [](char a, char b) { return ascii_lower(a) == b; });
}

void finish(Subagent& s) {
  s.done = true;
  s.bubble.reset();
}

}  // namespace

ModelFamily subagent_family(const std::optional<std::string>& model,
                            const std::optional<std::string>& session_model) {
  // An explicit model that names no known family gives sonnet, not the session's family.
  if (model && !model->empty() && !is_inherit(*model)) {
    return model_family(*model).value_or(ModelFamily::sonnet);
  }
  if (!session_model) return ModelFamily::sonnet;
  return model_family(*session_model).value_or(ModelFamily::sonnet);
}

void add_task_subagent(Subagents& list, std::string_view tool_use_id, std::string_view subagent_type,
                       ModelFamily family, std::optional<std::string> task, std::uint64_t launched_at_ms) {
  // A repeated launch with the same tool use id is ignored.
  if (std::ranges::any_of(list, [&](const Subagent& s) { return s.toolUseId == tool_use_id; })) return;
  Subagent s;
  s.toolUseId = tool_use_id;
  s.subagentType = subagent_type;
  s.family = family;
  s.task = std::move(task);
  // Treated as background until the Task's return says otherwise.
  s.isAsync = true;
  s.launchedAtMs = launched_at_ms;
  list.push_back(std::move(s));
}

void bind_subagent(Subagents& list, std::string_view agent_id, std::string_view agent_type) {
  // An id that is already bound changes nothing; otherwise the oldest unbound entry of that type
  // takes it, and with no such entry nothing is added.
  if (with_agent_id(list, agent_id) != list.end()) return;
  auto unbound = std::ranges::find_if(
      list, [&](const Subagent& s) { return !s.agentId && s.subagentType == agent_type; });
  if (unbound != list.end()) unbound->agentId = std::string(agent_id);
}

void finish_task_subagent(Subagents& list, std::string_view tool_use_id, const Json& response) {
  auto found = std::ranges::find_if(list, [&](const Subagent& s) { return s.toolUseId == tool_use_id; });
  if (found == list.end()) return;
  Subagent& s = *found;
  if (response.is_object()) {
    if (const std::string* agent_id = string_member(response, "agentId")) {
      // The id moves to this entry: any other entry holding it loses it, so at most one entry
      // carries a given agent id.
      for (Subagent& other : list) {
        if (&other != &s && other.agentId == *agent_id) other.agentId.reset();
      }
      s.agentId = *agent_id;
    }
    if (const std::string* resolved = string_member(response, "resolvedModel")) {
      s.family = model_family(*resolved).value_or(ModelFamily::sonnet);
    }
    s.taskReturned = true;
    const Json* is_async = member(response, "isAsync");
    if (is_async && is_async->is_boolean()) {
      s.isAsync = is_async->get<bool>();
      // A background return keeps the entry even when it has already stopped.
      if (s.isAsync) return;  // keeps running in the background
    } else {
      // A missing or non-boolean isAsync counts as synchronous.
      s.isAsync = false;
    }
  } else {
    s.taskReturned = true;
    s.isAsync = false;
  }
  // A synchronous subagent whose stop came before its call returned.
  if (s.done) list.erase(found);
}

void stop_subagent(Subagents& list, std::string_view agent_id) {
  auto found = with_agent_id(list, agent_id);
  if (found == list.end()) return;
  finish(*found);
  // Erased only after a synchronous return; otherwise the entry stays, marked done, until
  // finish_task_subagent sees the return and erases it.
  if (found->taskReturned && !found->isAsync) list.erase(found);
}

bool remove_subagent(Subagents& list, const std::optional<std::string>& task_id,
                     const std::optional<std::string>& tool_use_id) {
  // The task id is tried as an agent id first, then the tool use id; returns true when one entry
  // was erased.
  if (task_id) {
    auto found = with_agent_id(list, *task_id);
    if (found != list.end()) {
      list.erase(found);
      return true;
    }
  }
  if (tool_use_id) {
    auto found = std::ranges::find_if(list, [&](const Subagent& s) { return s.toolUseId == *tool_use_id; });
    if (found != list.end()) {
      list.erase(found);
      return true;
    }
  }
  return false;
}

void upsert_subagent(Subagents& list, const SubagentSeed& seed) {
  // An entry with this agent id and no tool use id is completed from the seed, whose task, family
  // and async flag replace its own even when the seed's task is empty.
  auto incomplete = std::ranges::find_if(
      list, [&](const Subagent& s) { return s.agentId == seed.agentId && s.toolUseId.empty(); });
  if (incomplete != list.end()) {
    incomplete->toolUseId = seed.toolUseId;
    incomplete->task = seed.task;
    incomplete->family = seed.family;
    incomplete->isAsync = seed.isAsync;
    return;
  }
  // Otherwise nothing is added when the agent id, or a non-empty tool use id, is already in the
  // list.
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
  // Counted as already returned, so a later stop erases it unless it runs in the background.
  s.taskReturned = true;
  s.isAsync = seed.isAsync;
  s.launchedAtMs = seed.launchedAtMs;
  s.readingDue = true;
  list.push_back(std::move(s));
}

void settle_background_subagents(Subagents& list, const std::vector<BackgroundTask>& tasks) {
  for (Subagent& s : list) {
    // Looks only at returned entries that are still running. Of these, an entry without an agent
    // id can never be listed, so it is always finished.
    if (s.done || !s.taskReturned) continue;
    bool still_listed = s.agentId && std::ranges::any_of(tasks, [&](const BackgroundTask& t) {
                          return t.type == "subagent" && t.id == *s.agentId;
                        });
    if (!still_listed) finish(s);
  }
}

bool has_unknown_background_agent(const Subagents& list, const std::vector<BackgroundTask>& tasks) {
  // True when a listed subagent task has an id that no entry holds.
  return std::ranges::any_of(tasks, [&](const BackgroundTask& t) {
    return t.type == "subagent" &&
           std::ranges::none_of(list, [&](const Subagent& s) { return s.agentId == t.id; });
  });
}

}  // namespace glimmets
