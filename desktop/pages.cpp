/*
 * Keeps page files compressed by name and serves them to the web engine through its own URL
 * scheme. Scheme registration comes first, then the handler is installed on the default profile.
 * Each request for the page host goes through answer_page_request, which resolves the path against
 * the store and uncompresses the body. HTML also gets a content security policy built from the
 * shared script hashes and the page's own hashes.
 */
#include "desktop/pages.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "commands/app_config.hpp"

namespace glimmets {
namespace {

// Splits on single spaces and drops empty words, so "a  b" gives {"a", "b"}: the second space
// yields an empty range at 2..2 that is skipped.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Holds only a reference, so the store must outlive the handler.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  PageSchemeHandler(const PageStore& store, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), store_(store) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    QUrl url = job->requestUrl();
    // A request for any other host fails as not found, without ever reaching the store.
    if (url.host() != QString::fromUtf8(kPageHost.data(), static_cast<qsizetype>(kPageHost.size()))) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Decoding is the resolver's: it must see the path as requested.
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    auto answer = answer_page_request(store_, std::string_view(path.constData(), path.size()));
    if (!answer) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // Parented to the job, so the buffer is freed along with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(answer->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(answer->content_type, buffer);
  }

 private:
  const PageStore& store_;
};

}  // namespace

void store_page(PageStore& store, std::string name, const QByteArray& bytes,
                std::vector<std::string> page_hashes) {
  // A second page stored under the same name replaces the first.
  store.files[std::move(name)] = StoredPage{qCompress(bytes, 9), std::move(page_hashes)};
}

PageStore embedded_page_store() {
  PageStore store;
  for (const auto& file : embedded_files()) {
    // The embedded bytes are referenced, not copied, and must already be in qCompress form, since
    // answers pass them through qUncompress.
    store.files[file.name] = StoredPage{
        QByteArray::fromRawData(reinterpret_cast<const char*>(file.data), static_cast<qsizetype>(file.size)),
        split_words(file.page_hashes)};
  }
  store.script_hashes = split_words(embedded_script_hashes());
  // The channel's page-side library comes with Qt; it is served like our own scripts.
  QFile channel(":/qtwebchannel/qwebchannel.js");
  // If Qt's resource cannot be opened, the store simply has no qwebchannel.js.
  if (channel.open(QIODevice::ReadOnly)) store_page(store, "qwebchannel.js", channel.readAll());
  return store;
}

std::optional<PageAnswer> answer_page_request(const PageStore& store, std::string_view path) {
  auto name = resolve_page_path(path, [&](std::string_view candidate) { return store.files.contains(candidate); });
  if (!name) return std::nullopt;
  const StoredPage& page = store.files.find(*name)->second;
  QByteArray body = qUncompress(page.compressed);
  std::string_view type = content_type_for(*name);
  // Only HTML is rewritten; every other type is served exactly as uncompressed.
  if (type.starts_with("text/html")) {
    std::string policy = content_security_policy(store.script_hashes, page.page_hashes);
    std::string html = with_policy_meta(std::string_view(body.constData(), body.size()), policy);
    body = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
  }
  return PageAnswer{QByteArray(type.data(), static_cast<qsizetype>(type.size())), body};
}

void register_page_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void install_page_handler(const PageStore& store) {
  auto* profile = QWebEngineProfile::defaultProfile();
  // Parented to the default profile, so the handler lives as long as that profile.
  profile->installUrlSchemeHandler(QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())),
                                   new PageSchemeHandler(store, profile));
}

}  // namespace glimmets
