#pragma once

#include <QByteArray>
#include <QFile>

#include <string>

#include "desktop/pages.hpp"

namespace glimmets::testing {

// The test page's script: connects to the core and keeps every reply and event, and in
// `arrivals` the order in which they came ("reply <id>", "event <name>").
inline constexpr const char* kChannelScript = R"(
window.replies = {};
window.events = [];
window.arrivals = [];
new QWebChannel(qt.webChannelTransport, (channel) => {
  window.core = channel.objects.core;
  core.reply.connect((id, ok, payload) => {
    window.replies[id] = { ok, payload };
    window.arrivals.push('reply ' + id);
  });
  core.event.connect((name, payload) => {
    window.events.push([name, payload]);
    window.arrivals.push('event ' + name);
  });
  window.connected = true;
});
)";

// Serves the test page, its script and Qt's channel script; false when Qt's is missing.
inline bool store_test_pages(PageStore& pages, const char* page, const std::string& script) {
  store_page(pages, "index.html", page);
  store_page(pages, "test.js", QByteArray::fromStdString(script));
  QFile channel(":/qtwebchannel/qwebchannel.js");
  if (!channel.open(QIODevice::ReadOnly)) return false;
  store_page(pages, "qwebchannel.js", channel.readAll());
  return true;
}

}  // namespace glimmets::testing
