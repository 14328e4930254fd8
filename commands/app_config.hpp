#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/identity.hpp"

// The app's identity (core/identity.hpp) and how its embedded pages are served: which
// stored file answers a request, with what content type, under which content security
// policy.
namespace glimmets {

// The pages' own scheme and host: every page is glimmmets://app/<route>.
inline constexpr std::string_view kPageScheme = "glimmmets";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "glimmmets://app";

// The page address of a route such as "/overlay".
std::string page_url(std::string_view route);

// The policy of every HTML document: the configured directives, then "script-src" with
// 'self', the hashes of every stored script file and those of the document's own
// inline scripts ("'sha256-…'" texts). "style-src" never gets a hash or a nonce, which
// would switch its 'unsafe-inline' off.
std::string content_security_policy(std::span<const std::string> script_hashes,
                                    std::span<const std::string> page_hashes);

// The stored name that answers a requested path: one trailing "/" dropped and
// percent-escapes decoded, then the name itself, "{}.html", "{}/index.html" and at last
// "index.html", so that every route gets the entry document. None when nothing fits.
std::optional<std::string> resolve_page_path(std::string_view request_path,
                                             const std::function<bool(std::string_view)>& stored);

// By the name's extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view name);

// The document with the policy as a <meta http-equiv> right after its <head> tag (at
// its very start without one), unless it already carries a policy of its own.
std::string with_policy_meta(std::string_view html, std::string_view policy);

}  // namespace glimmets
