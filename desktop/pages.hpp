#pragma once

#include <QByteArray>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The pages, served from memory under the app's own scheme.
namespace glimmets {

// One file as the build embeds it: zlib-compressed in qUncompress's framing, with the
// policy hashes of its inline scripts (HTML only), space-separated.
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
  const char* page_hashes;
};

// Written by scripts/embed-pages at build time.
std::span<const EmbeddedFile> embedded_files();
std::string_view embedded_script_hashes();

struct StoredPage {
  QByteArray compressed;
  std::vector<std::string> page_hashes;
};

struct PageStore {
  std::map<std::string, StoredPage, std::less<>> files;
  std::vector<std::string> script_hashes;
};

PageStore embedded_page_store();

// Adds a file as the build would have (for tests and qwebchannel.js).
void store_page(PageStore& store, std::string name, const QByteArray& bytes,
                std::vector<std::string> page_hashes = {});

struct PageAnswer {
  QByteArray content_type;
  QByteArray body;
};

// The answer to a request for `path`: the resolved file inflated, HTML with the policy.
std::optional<PageAnswer> answer_page_request(const PageStore& store, std::string_view path);

// The scheme must be known before the application object exists.
void register_page_scheme();

// Serves `store` to every web view of the default profile; the store must outlive them.
void install_page_handler(const PageStore& store);

}  // namespace glimmets
