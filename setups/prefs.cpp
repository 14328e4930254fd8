/*
 * Reads, writes and migrates the app preferences kept in prefs.json. parse_prefs turns the file
 * text into a Prefs through read_stored and read_display, and prefs_json, stored_json and
 * display_json turn a Prefs back into JSON. load_prefs runs at start-up: it falls back to a
 * default Prefs when the file cannot be read or parsed, then replaces bare-text screen choices by
 * the matching current Display and rewrites the file only when one was replaced. remember_prefs
 * writes to the app's own prefs.json, and the header expects the prefs lock from lock_prefs to be
 * held while writing.
 */
#include "setups/prefs.hpp"

#include <fmt/core.h>

#include <array>

#include "core/diag.hpp"
#include "core/json.hpp"
#include "setups/app_files.hpp"

namespace glimmets {
namespace {

// The order matters: record_fields answers in this order, so read_display takes index 0 as name
// through index 5 as y, and the array form must list its values in this order.
constexpr std::array<std::string_view, 6> kDisplayFields = {"name", "token", "width", "height", "x", "y"};
// parse_prefs reads index 0 as screen, 1 as screens and 2 as paranoid.
constexpr std::array<std::string_view, 3> kPrefsFields = {"screen", "screens", "paranoid"};

// A missing text is written as null rather than left out, so display_json always writes all six
// keys.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The one display whose token is exactly `token`; none when none or several have it.
std::optional<Display> display_by_token(std::span<const Display> displays, std::string_view token) {
  // Remembers the first match and gives up on a second one, so an ambiguous token finds nothing:
  // with tokens "a", "b", "a", the token "a" gives none and "b" gives the second display.
  const Display* found = nullptr;
  for (const auto& display : displays) {
    // Displays without a token are skipped.
    if (!display.token || *display.token != token) continue;
    if (found != nullptr) return std::nullopt;
    found = &display;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

// Each bare text that names exactly one current display becomes that display.
bool migrate(Stored& choice, std::span<const Display> displays) {
  // Only choices still holding the string alternative are candidates; a choice that already holds
  // a Display answers false and stays as it is.
  const auto* token = std::get_if<std::string>(&choice);
  if (token == nullptr) return false;
  auto found = display_by_token(displays, *token);
  if (!found) return false;
  // The choice now holds a Display, so it is written as an object and is not migrated again.
  choice = std::move(*found);
  return true;
}

// Replaces bare-text choices by the one current display with that token. Answers
// whether any was replaced.
bool migrate_screen_choices(Prefs& prefs, std::span<const Display> displays) {
  bool changed = false;
  // `|=` rather than `||`, so every choice is tried even after one has changed.
  if (prefs.screen) changed |= migrate(*prefs.screen, displays);
  for (auto& [folder, choice] : prefs.screens) changed |= migrate(choice, displays);
  return changed;
}

// A remembered choice as prefs.json holds it: the older bare text as a string, a
// Display as its object.
Json stored_json(const Stored& stored) {
  // Written back as a plain string, so read_stored reads it again as bare text.
  if (const auto* text = std::get_if<std::string>(&stored)) return *text;
  return display_json(std::get<Display>(stored));
}

}  // namespace

Guarded<Prefs>::Guard lock_prefs(Guarded<Prefs>& prefs) { return prefs.lock(); }

Json display_json(const Display& display) {
  Json out = Json::object();
  out["name"] = optional_text(display.name);
  out["token"] = optional_text(display.token);
  out["width"] = display.width;
  out["height"] = display.height;
  out["x"] = display.x;
  out["y"] = display.y;
  return out;
}

Result<Display> read_display(const Json& value) {
  auto fields = record_fields(value, kDisplayFields, "struct Display");
  if (!fields) return std::unexpected(fields.error());
  // The array form must have exactly six values; five give "invalid length 5, expected struct
  // Display with 6 elements".
  if (value.is_array() && value.size() != kDisplayFields.size()) {
    return fail(fmt::format("invalid length {}, expected struct Display with 6 elements", value.size()));
  }
  // name and token may be absent; width and height are read as unsigned and x and y as signed
  // 32-bit values. The first field that fails returns its error, and later fields are not checked.
  auto name = optional_field<std::string>((*fields)[0], "name");
  if (!name) return std::unexpected(name.error());
  auto token = optional_field<std::string>((*fields)[1], "token");
  if (!token) return std::unexpected(token.error());
  auto width = required_field<std::uint32_t>((*fields)[2], "width");
  if (!width) return std::unexpected(width.error());
  auto height = required_field<std::uint32_t>((*fields)[3], "height");
  if (!height) return std::unexpected(height.error());
  auto x = required_field<std::int32_t>((*fields)[4], "x");
  if (!x) return std::unexpected(x.error());
  auto y = required_field<std::int32_t>((*fields)[5], "y");
  if (!y) return std::unexpected(y.error());
  return Display{std::move(*name), std::move(*token), *width, *height, *x, *y};
}

Result<Stored> read_stored(const Json& value) {
  // A string is tested first and never reaches read_display. Any other value that read_display
  // rejects gets this one generic message, and read_display's own error is dropped.
  if (value.is_string()) return Stored{value.get<std::string>()};
  if (auto display = read_display(value)) return Stored{std::move(*display)};
  return fail("data did not match any variant of untagged enum Stored");
}

Json prefs_json(const Prefs& prefs) {
  Json out = Json::object();
  // No screen is written as null, which parse_prefs reads back as no screen.
  out["screen"] = prefs.screen ? stored_json(*prefs.screen) : Json(nullptr);
  Json screens = Json::object();
  // Keys come out in the map's PathLess order.
  for (const auto& [folder, choice] : prefs.screens) screens[folder] = stored_json(choice);
  out["screens"] = std::move(screens);
  out["paranoid"] = prefs.paranoid;
  return out;
}

Result<Prefs> parse_prefs(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return std::unexpected(value.error());
  auto fields = record_fields(*value, kPrefsFields, "struct Prefs");
  if (!fields) return std::unexpected(fields.error());
  Prefs prefs;
  // An absent screen and a null screen both leave prefs.screen empty.
  if (const Json* screen = (*fields)[0]; screen != nullptr && !screen->is_null()) {
    auto stored = read_stored(*screen);
    // The message names the field, for example "\"screen\": data did not match any variant of
    // untagged enum Stored".
    if (!stored) return fail(fmt::format("\"screen\": {}", stored.error().message));
    prefs.screen = std::move(*stored);
  }
  // An absent "screens" leaves the map empty; a present one must be an object, and one bad entry
  // fails the whole record with its folder in the message.
  if (const Json* screens = (*fields)[1]) {
    if (!screens->is_object()) return fail("invalid type for \"screens\": expected an object");
    for (const auto& [folder, choice] : screens->items()) {
      auto stored = read_stored(choice);
      if (!stored) return fail(fmt::format("\"screens\" of {}: {}", folder, stored.error().message));
      // A later spelling of the same folder keeps the first spelling as its key.
      prefs.screens.insert_or_assign(folder, std::move(*stored));
    }
  }
  // An absent "paranoid" keeps the default false.
  if (const Json* paranoid = (*fields)[2]) {
    auto flag = json_as<bool>(*paranoid, "paranoid");
    if (!flag) return std::unexpected(flag.error());
    prefs.paranoid = *flag;
  }
  return prefs;
}

Result<void> write_prefs(const std::filesystem::path& path, const Prefs& prefs) {
  return save_app_file(path, prefs_json(prefs));
}

Result<void> remember_prefs(const Prefs& prefs) {
  auto path = app_file_or_error("prefs.json");
  if (!path) return std::unexpected(path.error());
  return write_prefs(*path, prefs);
}

Prefs load_prefs(const std::filesystem::path& path, std::span<const Display> displays) {
  auto text = read_app_file(path);
  // Any read failure gives the defaults without a notice; only text that fails to parse is
  // reported.
  if (!text) return Prefs{};
  auto prefs = parse_prefs(*text);
  if (!prefs) {
    // The bad text and the parser's message go to note_invalid_app_file; the text is moved because
    // it is not needed after this.
    note_invalid_app_file(path, std::move(*text), prefs.error().message);
    return Prefs{};
  }
  // The file is rewritten only when a choice was migrated. A failed write is only logged, and the
  // migrated record is still returned.
  if (migrate_screen_choices(*prefs, displays)) {
    if (auto written = write_prefs(path, *prefs); !written) {
      log("cannot save migrated display assignments: {}", written.error().message);
    }
  }
  return std::move(*prefs);
}

}  // namespace glimmets
