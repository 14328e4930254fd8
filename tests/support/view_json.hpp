/*
 * Builds Json objects from the core view structs by hand, one field per key, so tests have an
 * independent reference for their serialized form. glimmet_view_json is the top level: it nests
 * one subagent_view_json per subagent, an ask_view_json (which nests question_json per question)
 * when an ask is present, and appearance_json. Enum fields become strings through the core name
 * functions. Most optional fields come out as an explicit null rather than a missing key.
 */
#pragma once

#include <optional>

#include "core/json.hpp"
#include "core/sessions.hpp"
#include "core/settings.hpp"
#include "core/views.hpp"

// The views as nlohmann builds them, keys in the pages' order: the oracle the snapshot's
// own writer, and the scenario files, are checked against.
namespace glimmets::testing {

// An empty optional yields JSON null, so the key is still written: an unset agentId gives
// "agentId": null, not an absent field.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

inline Json appearance_json(const Appearance& a) {
  Json out = Json::object();
  out["color"] = a.color;
  out["size"] = size_name(a.size);
  out["character"] = a.character;
  out["onDone"] = on_done_name(a.onDone);
  out["sound"] = a.sound;
  out["nudgeAfterSec"] = a.nudgeAfterSec;
  out["knockAfterSec"] = a.knockAfterSec;
  out["maxVisibleSubagents"] = a.maxVisibleSubagents;
  out["sizeByModel"] = a.sizeByModel;
  out["subagentBubbles"] = a.subagentBubbles;
  out["subagentCommands"] = a.subagentCommands;
  out["typewriterBubbles"] = a.typewriterBubbles;
  out["bubblesOnHover"] = a.bubblesOnHover;
  out["bubbleTextSize"] = text_size_name(a.bubbleTextSize);
  return out;
}

inline Json question_json(const Question& q) {
  Json options = Json::array();
  for (const QuestionOption& option : q.options) {
    Json o = Json::object();
    o["label"] = option.label;
    // Unlike the optional_json fields, a missing description drops the key altogether rather than
    // writing null.
    if (option.description) o["description"] = *option.description;
    options.push_back(std::move(o));
  }
  Json out = Json::object();
  out["question"] = q.question;
  out["header"] = q.header;
  out["options"] = std::move(options);
  out["multiSelect"] = q.multiSelect;
  // The key is written only when set, so a question without a cut carries no "cut" key at all. The
  // ask view, by contrast, always writes its own cut.
  if (q.cut) out["cut"] = true;
  return out;
}

inline Json ask_view_json(const AskView& view) {
  Json questions = Json::array();
  for (const Question& q : view.questions) questions.push_back(question_json(q));
  Json out = Json::object();
  out["id"] = view.id;
  out["tool"] = view.tool;
  out["text"] = view.text;
  out["danger"] = view.danger;
  out["allowable"] = view.allowable;
  out["allowUnseen"] = view.allowUnseen;
  out["questions"] = std::move(questions);
  out["fromSubagent"] = view.fromSubagent;
  out["cut"] = view.cut;
  return out;
}

inline Json subagent_view_json(const SubagentView& view) {
  Json out = Json::object();
  out["toolUseId"] = view.toolUseId;
  out["agentId"] = optional_json(view.agentId);
  out["subagentType"] = view.subagentType;
  out["family"] = family_name(view.family);
  // The done flag becomes a two-value string instead of a boolean.
  out["state"] = view.done ? "done" : "running";
  out["bubble"] = optional_json(view.bubble);
  out["bubbleDanger"] = view.bubbleDanger;
  out["task"] = optional_json(view.task);
  out["launchedAtMs"] = view.launchedAtMs;
  out["contextTokens"] = optional_json(view.contextTokens);
  out["contextLimit"] = optional_json(view.contextLimit);
  return out;
}

inline Json glimmet_view_json(const GlimmetView& view) {
  Json subagents = Json::array();
  for (const SubagentView& s : view.subagents) subagents.push_back(subagent_view_json(s));
  Json out = Json::object();
  out["sessionId"] = view.sessionId;
  out["configDir"] = view.configDir;
  out["cwd"] = view.cwd;
  out["project"] = view.project;
  out["state"] = state_name(view.state);
  out["bubble"] = optional_json(view.bubble);
  out["bubbleDanger"] = view.bubbleDanger;
  out["bubbleSpeech"] = view.bubbleSpeech;
  out["noticedAtMs"] = optional_json(view.noticedAtMs);
  out["doneAtMs"] = optional_json(view.doneAtMs);
  out["hushed"] = view.hushed;
  // A missing ask becomes null; only the first ask is nested, and moreAsks is copied as it stands.
  out["ask"] = view.ask ? ask_view_json(*view.ask) : Json(nullptr);
  out["moreAsks"] = view.moreAsks;
  out["claudePid"] = optional_json(view.claudePid);
  // The family is an optional enum, so it is turned into its name here rather than through
  // optional_json, which would need the enum itself to convert to Json.
  out["family"] = view.family ? Json(family_name(*view.family)) : Json(nullptr);
  out["otherModel"] = optional_json(view.otherModel);
  out["contextTokens"] = optional_json(view.contextTokens);
  out["contextLimit"] = optional_json(view.contextLimit);
  out["linesAdded"] = view.linesAdded;
  out["linesRemoved"] = view.linesRemoved;
  out["subagents"] = std::move(subagents);
  out["hiddenSubagents"] = view.hiddenSubagents;
  out["appearance"] = appearance_json(view.appearance);
  return out;
}

}  // namespace glimmets::testing
