/*
 * Tests the helpers that serve the bundled front end: mapping a request path to a stored file,
 * building the Content-Security-Policy string, putting its meta tag into HTML, and choosing a
 * content type by extension. resolve_page_path gets a predicate that says which names exist, so
 * the tests drive it with a set.
 */
#include "commands/app_config.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace glimmets {
namespace {

TEST(ResolvePagePath, RoutesFallBackToTheEntryDocument) {
  // std::less<> lets contains take a string_view without building a std::string.
  std::set<std::string, std::less<>> stored = {"index.html", "fonts/a b.woff2", "about.html",
                                               "docs/index.html"};
  auto resolve = [&](std::string_view path) {
    return resolve_page_path(path, [&](std::string_view name) { return stored.contains(name); });
  };
  struct Case {
    std::string_view request, answer;
  };
  // The leading slash is dropped and %20 becomes a space; "/about" finds about.html and "/docs"
  // finds docs/index.html. Every other route, including a missing file, falls back to index.html.
  for (auto [request, answer] : {
           Case{"/", "index.html"},
           Case{"", "index.html"},
           Case{"/overlay", "index.html"},
           Case{"/settings/", "index.html"},
           Case{"/fonts/a%20b.woff2", "fonts/a b.woff2"},
           Case{"/about", "about.html"},
           Case{"/docs", "docs/index.html"},
           Case{"/missing.js", "index.html"},
       }) {
    EXPECT_EQ(resolve(request).value_or("(none)"), answer) << request;
  }
  // Without the entry document an unknown route resolves to nothing.
  stored.erase("index.html");
  EXPECT_FALSE(resolve("/overlay"));
}

TEST(ContentSecurityPolicy, ScriptHashesGoToScriptSrcAndNeverToStyleSrc) {
  std::vector<std::string> files = {"'sha256-A'", "'sha256-B'"};
  std::vector<std::string> page = {"'sha256-C'"};
  // File hashes come first, then page hashes, all in script-src; style-src holds only 'self' and
  // 'unsafe-inline'.
  EXPECT_EQ(content_security_policy(files, page),
            "default-src 'self'; connect-src ipc: glimmmets://app; "
            "style-src 'self' 'unsafe-inline'; media-src 'self' data:; "
            "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
}

TEST(WithPolicyMeta, GoesFirstInTheHeadAndNeverTwice) {
  std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="P">)";
  struct Case {
    std::string html, expected;
  };
  // The tag goes right after a head start tag, matched in any case ("<HEAD lang=x>"), and
  // "<header>" does not count. Without a head it goes after <html>, then after a doctype, and
  // otherwise at the very start.
  for (const auto& [html, expected] : std::vector<Case>{
           Case{"<!doctype html><html><HEAD lang=x><script>1</script></HEAD>",
                "<!doctype html><html><HEAD lang=x>" + meta + "<script>1</script></HEAD>"},
           Case{"<!doctype html><header></header><html>", "<!doctype html><header></header><html>" + meta},
           Case{"<!DOCTYPE html><p>x", "<!DOCTYPE html>" + meta + "<p>x"},
           Case{"<p>x", meta + "<p>x"},
       }) {
    EXPECT_EQ(with_policy_meta(html, "P"), expected);
  }
  std::string own = "<head><meta http-equiv=\"content-security-policy\" content=\"x\"></head>";
  // A page that already has a policy meta, even with a lowercase name, is returned unchanged.
  EXPECT_EQ(with_policy_meta(own, "P"), own);
}

TEST(ContentTypeFor, ModulesStylesAndUnknown) {
  // The extension is matched in any case (.JS); an unknown one gets octet-stream.
  EXPECT_EQ(content_type_for("_app/x.JS"), "text/javascript;charset=utf-8");
  EXPECT_EQ(content_type_for("a.css"), "text/css;charset=utf-8");
  EXPECT_EQ(content_type_for("f.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

}  // namespace
}  // namespace glimmets
