/*
 * Converts the registry's three hand-edited lists to and from the JSON record kept in added.json.
 * parse_added parses the text, splits it with record_fields into the three known fields, then
 * checks each field with read_path_list or read_added_projects; the first failure becomes the
 * result. load_added falls back to empty lists on any failure and reports an unusable file, while
 * write_added copies the lists under the registry lock, builds the JSON with added_json after
 * releasing it, and saves.
 */
#include "setups/added.hpp"

#include <fmt/core.h>

#include <array>

#include "core/json.hpp"
#include "setups/app_files.hpp"

namespace glimmets {
namespace {

// The order matters: parse_added reads the record_fields result by index, 0 for setups, 1 for
// projects and 2 for removed.
constexpr std::array<std::string_view, 3> kAddedFields = {"setups", "projects", "removed"};
constexpr std::array<std::string_view, 2> kProjectFields = {"dir", "setup"};

Json path_list_json(const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (const auto& path : paths) out.push_back(path);
  return out;
}

// A missing field arrives as a null pointer and gives an empty list, so a file without "removed"
// still parses. A non-list, or any item that is not a string, fails with the key named in the
// message.
Result<std::vector<std::string>> read_path_list(const Json* value, std::string_view key) {
  std::vector<std::string> paths;
  if (value == nullptr) return paths;
  if (!value->is_array()) return fail(fmt::format("invalid type for \"{}\": expected a list", key));
  for (const auto& item : *value) {
    auto path = json_as<std::string>(item, key);
    if (!path) return std::unexpected(path.error());
    paths.push_back(std::move(*path));
  }
  return paths;
}

// Each item goes through record_fields with kProjectFields, and both dir and setup must pass
// required_field as strings. The first bad item ends the read with its error, so nothing is
// returned partially.
Result<std::vector<AddedProject>> read_added_projects(const Json* value) {
  std::vector<AddedProject> projects;
  if (value == nullptr) return projects;
  if (!value->is_array()) return fail("invalid type for \"projects\": expected a list");
  for (const auto& item : *value) {
    auto fields = record_fields(item, kProjectFields, "struct AddedProject");
    if (!fields) return std::unexpected(fields.error());
    auto dir = required_field<std::string>((*fields)[0], "dir");
    if (!dir) return std::unexpected(dir.error());
    auto setup = required_field<std::string>((*fields)[1], "setup");
    if (!setup) return std::unexpected(setup.error());
    projects.push_back({std::move(*dir), std::move(*setup)});
  }
  return projects;
}

// {"setups": [...], "projects": [{"dir", "setup"}...], "removed": [...]}
Json added_json(const Added& added) {
  Json out = Json::object();
  out["setups"] = path_list_json(added.setups);
  Json projects = Json::array();
  for (const auto& project : added.projects) {
    Json entry = Json::object();
    entry["dir"] = project.dir;
    entry["setup"] = project.setup;
    projects.push_back(std::move(entry));
  }
  out["projects"] = std::move(projects);
  out["removed"] = path_list_json(added.removed);
  return out;
}

}  // namespace

Result<Added> parse_added(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return std::unexpected(value.error());
  auto fields = record_fields(*value, kAddedFields, "struct Added");
  if (!fields) return std::unexpected(fields.error());
  Added added;
  auto setups = read_path_list((*fields)[0], "setups");
  if (!setups) return std::unexpected(setups.error());
  auto projects = read_added_projects((*fields)[1]);
  if (!projects) return std::unexpected(projects.error());
  auto removed = read_path_list((*fields)[2], "removed");
  if (!removed) return std::unexpected(removed.error());
  return Added{std::move(*setups), std::move(*projects), std::move(*removed)};
}

// The three registry lists are always overwritten. A file that read_app_file cannot give stays
// silent, while text that fails parse_added is handed to note_invalid_app_file with the parse
// error; in both cases the lists become empty.
void load_added(Registry& registry, const std::filesystem::path& path) {
  Added added;
  if (auto text = read_app_file(path)) {
    if (auto parsed = parse_added(*text)) {
      added = std::move(*parsed);
    } else {
      note_invalid_app_file(path, std::move(*text), parsed.error().message);
    }
  }
  registry.setups = std::move(added.setups);
  registry.projects = std::move(added.projects);
  registry.removed = std::move(added.removed);
}

Result<void> write_added(Guarded<Registry>& registry) {
  // An immediately invoked lambda so that every failure, a missing config folder or a failed save,
  // gets the same "cannot remember the folder" prefix.
  auto saved = [&]() -> Result<void> {
    auto path = app_file_or_error("added.json");
    if (!path) return std::unexpected(path.error());
    Added added;
    {
      auto locked = lock_registry(registry);
      added = Added{locked->setups, locked->projects, locked->removed};
    }
    return save_app_file(*path, added_json(added));
  }();
  if (!saved) return fail(fmt::format("cannot remember the folder: {}", saved.error().message));
  return {};
}

}  // namespace glimmets
