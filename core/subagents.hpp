#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/sessions.hpp"

// The subagents a session launched or was seen running, kept beside its glimmet.
// Every operation works on one glimmet's list; ids match by exact text.
namespace glimmets {

// What a subagent seen through its own events, or recovered from files, starts from.
struct SubagentSeed {
  std::string agentId;
  std::string toolUseId;  // may be empty
  std::string subagentType = "general-purpose";
  std::optional<std::string> task;
  std::uint64_t launchedAtMs = 0;
  bool isAsync = false;
  ModelFamily family = ModelFamily::sonnet;
};

using Subagents = std::vector<Subagent>;

void add_task_subagent(Subagents& list, std::string_view tool_use_id, std::string_view subagent_type,
                       ModelFamily family, std::optional<std::string> task, std::uint64_t launched_at_ms);
void bind_subagent(Subagents& list, std::string_view agent_id, std::string_view agent_type);
void finish_task_subagent(Subagents& list, std::string_view tool_use_id, const Json& response);
void stop_subagent(Subagents& list, std::string_view agent_id);
bool remove_subagent(Subagents& list, const std::optional<std::string>& task_id,
                     const std::optional<std::string>& tool_use_id);
void upsert_subagent(Subagents& list, const SubagentSeed& seed);
void settle_background_subagents(Subagents& list, const std::vector<BackgroundTask>& tasks);
bool has_unknown_background_agent(const Subagents& list, const std::vector<BackgroundTask>& tasks);

// The model a launch names, else the session's; "sonnet" when neither has a family.
ModelFamily subagent_family(const std::optional<std::string>& model,
                            const std::optional<std::string>& session_model);

}  // namespace glimmets
