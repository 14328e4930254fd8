#pragma once

#include <string_view>

// The app's identity, one set of values for the application context, the config
// folder's name, the autostart entry and the window titles.
namespace glimmets {

inline constexpr std::string_view kProductName = "Glimmmets";
inline constexpr std::string_view kVersion = "0.1.1";
// Reverse-DNS: the app's config folder and its autostart entry are called so.
inline constexpr std::string_view kBundleIdentifier = "dev.vantrel.glimmmets";
inline constexpr std::string_view kPackageName = "glimmmets";
inline constexpr std::string_view kDescription =
    "Glimmmets: a desktop companion for every Claude Code, Codex CLI and Gemini CLI session";

}  // namespace glimmets
