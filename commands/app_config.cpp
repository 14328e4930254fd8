/*
 * Serves the app's embedded pages. resolve_page_path turns a request path into a stored name,
 * content_type_for picks a type by extension, content_security_policy composes the policy text,
 * and with_policy_meta injects that text into an HTML document as a meta tag. The caller passes
 * the policy from one to the other. percent_decoded and after_tag are helpers for resolving paths
 * and for finding where the meta tag goes.
 */
#include "commands/app_config.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "core/text.hpp"

namespace glimmets {
namespace {

// These directives are emitted in this order, each followed by "; ", ahead of "script-src", which
// is built separately so that hashes can be appended to it.
constexpr std::array kConfiguredPolicy = {
    std::string_view("default-src 'self'"),
    std::string_view("connect-src ipc: glimmmets://app"),
    std::string_view("style-src 'self' 'unsafe-inline'"),
    std::string_view("media-src 'self' data:"),
};

// Returns -1 for anything that is not a hex digit, which tells percent_decoded to keep the escape
// as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The condition requires two characters after '%'. "a%20b" becomes "a b", while a trailing
    // "%4" or an invalid "%zz" is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Just past the first opening tag with this name ("<head", "<html", "<!doctype"), or none.
std::optional<size_t> after_tag(std::string_view lower, std::string_view opening) {
  // Every occurrence is tried, and the name must be followed by '>' or whitespace, so "<header"
  // never counts as "<head". The result is the index just past that tag's own '>'. A tag with no
  // closing '>' gives none, even if later occurrences exist.
  for (size_t at = lower.find(opening); at != std::string_view::npos;
       at = lower.find(opening, at + 1)) {
    size_t next = at + opening.size();
    char c = next < lower.size() ? lower[next] : '\0';
    if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      size_t close = lower.find('>', at);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string page_url(std::string_view route) { return fmt::format("{}{}", kPageOrigin, route); }

std::string content_security_policy(std::span<const std::string> script_hashes,
                                    std::span<const std::string> page_hashes) {
  std::string policy;
  for (auto directive : kConfiguredPolicy) {
    policy += directive;
    policy += "; ";
  }
  // "script-src" comes last and has no trailing semicolon. With one script hash 'sha256-x' and no
  // page hashes, the result ends "...; media-src 'self' data:; script-src 'self' 'sha256-x'".
  policy += "script-src 'self'";
  for (const auto& hash : script_hashes) policy += " " + hash;
  for (const auto& hash : page_hashes) policy += " " + hash;
  return policy;
}

std::optional<std::string> resolve_page_path(std::string_view request_path,
                                             const std::function<bool(std::string_view)>& stored) {
  // Only one trailing slash is dropped, and the leading slash is removed after decoding. "/" ends
  // up empty and becomes "index.html". "/settings/" tries "settings", "settings.html",
  // "settings/index.html", then "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string name = percent_decoded(request_path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";
  for (std::string candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (stored(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view name) {
  // The first extension that matches the end of the lowered name wins, so "PAGE.HTML" is served as
  // text/html.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html;charset=utf-8"},
      {".js", "text/javascript;charset=utf-8"},
      {".mjs", "text/javascript;charset=utf-8"},
      {".css", "text/css;charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain;charset=utf-8"},
      {".wav", "audio/wav"},
      {".ico", "image/x-icon"},
      {".map", "application/json"},
  }};
  std::string lower = ascii_lower(name);
  for (const auto& [extension, type] : kTypes) {
    if (lower.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
  // The lowered copy makes both the policy check and the tag search case-insensitive. A document
  // that already declares a policy, in either quote style, is returned unchanged.
  std::string lower = ascii_lower(html);
  if (lower.find("http-equiv=\"content-security-policy\"") != std::string::npos ||
      lower.find("http-equiv='content-security-policy'") != std::string::npos) {
    return std::string(html);
  }
  std::string meta = fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", policy);
  // Never before the doctype, which would put the document in quirks mode.
  auto at = after_tag(lower, "<head");
  // The search falls back from <head to <html to <!doctype, and inserts at position 0 only when
  // none of them is found.
  if (!at) at = after_tag(lower, "<html");
  if (!at) at = after_tag(lower, "<!doctype");
  std::string out(html);
  out.insert(at.value_or(0), meta);
  return out;
}

}  // namespace glimmets
