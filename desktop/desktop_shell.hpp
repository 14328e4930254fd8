#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "desktop/pages.hpp"
#include "platform/display_details.hpp"

class QRect;
class QSystemTrayIcon;
class QWidget;
class QWebEngineView;

// The Qt desktop shell: windows with web views by label, the core connection of each
// page, screens, the pointer, the main thread, the tray and launch at login.
namespace glimmets {

struct Desktop;

// The object every page sees as "core" on its web channel. The label is the window's
// own, set when the window is made; nothing the page sends can change it.
class CoreObject : public QObject {
  Q_OBJECT
 public:
  CoreObject(Desktop& desktop, std::string label, QWebEngineView* view);

 public slots:
  void invoke(const QString& callId, const QString& command, const QString& argsJson);
  void emit_event(const QString& name, const QString& payloadJson);

 signals:
  // ok: payload is the command's JSON result; otherwise a JSON string with the error.
  void reply(const QString& callId, bool ok, const QString& payloadJson);
  void event(const QString& name, const QString& payloadJson);

 private:
  bool from_own_page() const;

  Desktop& desktop_;
  std::string label_;
  QWebEngineView* view_;
  bool connected_ = false;
};

// Whether the web engine keeps the pages in its sandbox, and what asked to turn it off.
struct PagesSandbox {
  bool on = true;
  std::string turned_off_by;
};

// Fills every member of the record. `argc` and `argv` go to the application object and
// must live as long as it. The pages are taken from `pages`, which must outlive the shell.
// A sandbox asked off is told in the log as the first window opens.
Shell make_desktop_shell(int& argc, char** argv, const PageStore& pages, PagesSandbox sandbox = {});

// For tests: the web view of a window, or null; the tray icon once made.
QWebEngineView* desktop_view(const std::string& label);
QSystemTrayIcon* desktop_tray();

// Makes Qt use its xcb platform, through XWayland on a Wayland desktop, when an X
// display answers at DISPLAY; else the error sentence, which says that the app needs
// an X server. Call it before the application object is made.
Result<void> use_x_server();

// The engine cannot keep its sandbox for root: a start as root goes on only where the
// sandbox was asked off (the app's --no-sandbox, or the engine's own variable or flag);
// else the error sentence, which says what to do. Nothing turns it off unasked.
Result<PagesSandbox> pages_sandbox(bool root, bool no_sandbox_option, const char* disable_variable,
                                   const char* engine_flags);

// Adds a flag to the ones the engine reads at start (QTWEBENGINE_CHROMIUM_FLAGS), once.
void add_engine_flag(std::string_view flag);

// X11: the overlay's window-manager states (sticky on every desktop, out of the task bar
// and pager), set on the native window while it is unmapped. No-op elsewhere.
void set_overlay_window_states(QWebEngineView* view);

// X11: whether a compositing manager owns the selection of the window's screen
// (_NET_WM_CM_S and the screen's number); without one, a window's clear pixels are
// drawn black. True elsewhere.
bool compositing_manager_running(QWidget* view);

// X11: the window's bounding shape, so that only these rectangles (physical pixels from
// the window's corner) are drawn; null gives back the whole window.
void set_bounding_boxes(QWidget* view, const std::vector<QRect>* boxes);

// X11: the pointer on the desktop in physical pixels, asked over a connection of its
// own so that any thread may ask; none when the X server does not answer.
std::optional<Point> pointer_on_desktop();

// X11: one record per RandR output that shows a picture, in RandR's order.
std::vector<DisplayDetails> read_display_details();

}  // namespace glimmets
