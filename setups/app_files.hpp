#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_fwd.hpp"

// The app's own files (prefs.json, added.json) are read once at start-up and then
// rewritten whole after every change. None of them is ever lost: one that existed
// but could not be read is not saved over during the run, and one that was read but
// held nothing usable (a hand edit gone wrong) has its text kept beside it, as
// "<name>.invalid", before the first save replaces it.
namespace glimmets {

// The file's whole text; none when it is missing or could not be read. A failed read
// is logged once and marks the path so that saves refuse it; a read that succeeds or
// finds no file clears the mark.
std::optional<std::string> read_app_file(const std::filesystem::path& path);

// The refusal for a path marked by a failed read: "{} could not be read when the app
// started, so it is not being saved over — restart the app to try reading it again".
Result<void> refuse_unreadable(const std::filesystem::path& path);

// Notes that the text read from `path` holds no valid record (`reason` says why) and
// logs it; the next save of the path first keeps `text` as "<path>.invalid".
void note_invalid_app_file(const std::filesystem::path& path, std::string text, std::string_view reason);

// The app's config folder joined with `name`; the error says why there is no folder.
Result<std::filesystem::path> app_file_or_error(std::string_view name);

// Saves `value` whole over `path` as the app's files are written (two-space JSON, a
// final newline, the file's permission bits kept): refused for an unreadable path; a
// text that is not valid UTF-8 fails with "path contains invalid UTF-8 characters".
Result<void> save_app_file(const std::filesystem::path& path, const Json& value);

}  // namespace glimmets
