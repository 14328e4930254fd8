#pragma once

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace glimmets::testing {

// Keeps Qt's event loop turning until `done` holds; false when `ms` pass first. The
// limit only guards against a hang: give it a wide margin for a loaded machine.
inline bool wait_until(const std::function<bool()>& done, int ms = 60000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace glimmets::testing
