#include "desktop/desktop_shell.hpp"

#include <QAction>
#include <QChildEvent>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QImage>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

#include "app/run_app.hpp"
#include "commands/app_config.hpp"
#include "commands/glimmet_commands.hpp"
#include "commands/permissions.hpp"
#include "commands/shell_operations.hpp"
#include "core/diag.hpp"
#include "core/json.hpp"
#include "platform/autostart.hpp"
#include "setups/files.hpp"

namespace glimmets {

struct DesktopWindow {
  QWebEngineView* view = nullptr;
  bool overlay = false;
  // X11 has no window levels or workspace behaviour flags like the ones the app sets:
  // an overlay stays above through its window-manager states at every level, and the
  // page's menu, an override-redirect pop-up that no window manager restacks, shows
  // above it. The numbers are kept so the app reads back what it set.
  std::int64_t level = 0;
  std::uint64_t behaviour = 0;
  std::uint64_t generation = 0;  // the open that made it (WindowSpec)
  QPointer<QMenu> menu;  // the page's context menu while it is open
  bool shaped = false;   // drawn only inside its page's boxes, for want of a compositing manager
};

struct Desktop {
  const PageStore* pages = nullptr;
  int* argc = nullptr;
  char** argv = nullptr;
  QApplication* app = nullptr;
  CommandHandler handler;
  std::map<std::string, DesktopWindow, std::less<>> windows;
  QSystemTrayIcon* tray = nullptr;
  std::map<std::string, QAction*, std::less<>> tray_actions;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool told_why_square = false;
  PagesSandbox sandbox;
  bool told_sandbox = false;
};

namespace {

Desktop* the_desktop = nullptr;

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string std_text(const QString& text) { return text.toStdString(); }

bool on_main_thread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Queues a task for the main thread; dropped (and destroyed unrun) without an app.
void post(std::function<void()> task) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

// Window messages run at once on the main thread and are queued from elsewhere.
void on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post(std::move(task));
  }
}

bool is_own_page(const QUrl& url) { return url.scheme() == qt_text(kPageScheme) && url.host() == qt_text(kPageHost); }

// Only pages of our own scheme may be shown; links elsewhere go nowhere.
class OwnPagesOnly : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return is_own_page(url); }
};

QWebEngineView* view_of(Desktop& desktop, std::string_view label) {
  auto found = desktop.windows.find(label);
  return found == desktop.windows.end() ? nullptr : found->second.view;
}

// The window with this label, or the error a caller answers with.
Result<DesktopWindow*> window_labelled(Desktop& desktop, std::string_view label) {
  auto found = desktop.windows.find(label);
  if (found == desktop.windows.end()) return fail(fmt::format("no window is labelled {}", label));
  return &found->second;
}

double scale_of(const QWidget* widget) { return widget->devicePixelRatioF(); }

std::int32_t physical(double logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// The window and tray icon: a small clay-coloured glimmet on a clear ground.
QIcon app_icon() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter paint(&image);
  paint.setPen(Qt::NoPen);
  paint.setBrush(QColor("#D97757"));
  paint.drawRect(6, 8, 20, 18);
  paint.drawRect(8, 26, 4, 4);
  paint.drawRect(20, 26, 4, 4);
  paint.setBrush(QColor("#141413"));
  paint.drawRect(11, 14, 3, 4);
  paint.drawRect(18, 14, 3, 4);
  paint.end();
  return QIcon(QPixmap::fromImage(image));
}

// The overlay page moves things at most once per 29.333 ms, but its CSS animations
// would have the web engine hand over a picture at every display frame (60 a second),
// and each one costs a copy and a blend of the whole window here, besides the engine's
// own work. The view's drawing widget draws each new picture on a 5 ms timer of its
// own, and the engine makes the next picture only once the last one was drawn: so
// holding that timer back until 30 ms have passed since the last drawing paces the
// engine at about 30 pictures a second. A shorter gap beats against the 60 Hz display
// frames that time the page's own frames, and the page loses some of its 30.
class PictureCap : public QObject {
 public:
  // Caps the drawing widget of `view`, now and whenever the view makes a new one.
  explicit PictureCap(QWidget* view) : QObject(view) {
    view->installEventFilter(this);
    for (QObject* child : view->children()) watch(child);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      watch(static_cast<QChildEvent*>(event)->child());
      return false;
    }
    if (event->type() != QEvent::Timer || !watched->inherits("QQuickWidget")) return false;
    auto now = std::chrono::steady_clock::now();
    auto& last = drawn_[watched];
    if (now - last < kGap) return true;  // its timer runs on and comes back
    last = now;
    return false;
  }

 private:
  void watch(QObject* child) {
    if (child == nullptr || !child->inherits("QQuickWidget")) return;
    child->installEventFilter(this);
    connect(child, &QObject::destroyed, this, [this, child] { drawn_.erase(child); });
  }

  static constexpr std::chrono::milliseconds kGap{30};
  std::map<QObject*, std::chrono::steady_clock::time_point> drawn_;
};

// A web view hands a title attribute to Qt as the view's tool tip, and Qt shows any tip
// that looks like markup as rich text: a folder named like an <img> would make the main
// thread open that file (a FIFO or a terminal blocks it for good) or draw a huge
// picture. Every tip is shown as the characters the page gave.
class PlainToolTips : public QObject {
 public:
  explicit PlainToolTips(QWidget* view) : QObject(view) { view->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* view = static_cast<QWidget*>(watched);
    QString tip = view->toolTip();
    if (tip.isEmpty()) return false;
    QString plain = QStringLiteral("<p style=\"white-space:pre-wrap\">") + tip.toHtmlEscaped() + QStringLiteral("</p>");
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain, view);
    return true;
  }
};

// Without a compositing manager the X server draws a clear pixel black: the overlay is
// cut to its page's boxes (empty until the page reports), or it would blank the
// bottom of the screen. With one, the whole window is drawn again.
void follow_boxes(Desktop& desktop, DesktopWindow& window, const std::vector<Rect>& rects) {
  if (compositing_manager_running(window.view)) {
    if (window.shaped) set_bounding_boxes(window.view, nullptr);
    window.shaped = false;
    return;
  }
  if (!desktop.told_why_square) {
    desktop.told_why_square = true;
    log("no compositing manager runs on this screen, so the overlays cannot be see-through: they show only "
        "their glimmets, bubbles and panels, with square corners");
  }
  double scale = scale_of(window.view);
  std::vector<QRect> boxes;
  for (const Rect& rect : rects) {
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
      continue;
    }
    auto edge = [scale](double at, bool low) {
      double value = low ? std::floor(at * scale) : std::ceil(at * scale);
      return static_cast<int>(std::clamp(value, -1e6, 1e6));
    };
    int left = edge(rect.x, true), top = edge(rect.y, true);
    boxes.emplace_back(left, top, edge(rect.x + rect.width, false) - left, edge(rect.y + rect.height, false) - top);
  }
  set_bounding_boxes(window.view, &boxes);
  window.shaped = true;
}

Result<void> open_window(Desktop& desktop, const WindowSpec& spec) {
  if (desktop.app == nullptr) return fail("the desktop app is not running");
  if (desktop.windows.contains(spec.label)) {
    return fail(fmt::format("a window labelled {} is open already", spec.label));
  }
  // Told as the engine first runs a page: a later start that only wakes the running app runs none.
  if (!desktop.sandbox.on && !std::exchange(desktop.told_sandbox, true)) {
    log("the pages run without the web engine's sandbox, as {} asks", desktop.sandbox.turned_off_by);
  }
  auto* view = new QWebEngineView;
  auto* page = new OwnPagesOnly(QWebEngineProfile::defaultProfile(), view);
  view->setPage(page);
  // The overlay's chimes play when a glimmet needs the user, who has clicked nothing yet.
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  // Writing only: reading the clipboard takes JavascriptCanPaste as well, which stays off.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, spec.writes_clipboard);
  new PlainToolTips(view);
  if (spec.overlay) {
    view->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                         Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setFocusPolicy(Qt::NoFocus);
    page->setBackgroundColor(Qt::transparent);
    new PictureCap(view);
  }
  view->setWindowTitle(qt_text(spec.title));
  if (spec.width > 0 && spec.height > 0) {
    view->resize(static_cast<int>(std::lround(spec.width)), static_cast<int>(std::lround(spec.height)));
  }
  if (spec.x && spec.y) {
    double scale = view->devicePixelRatioF();
    view->move(static_cast<int>(std::lround(*spec.x / scale)), static_cast<int>(std::lround(*spec.y / scale)));
  }
  if (!spec.resizable) {
    view->setFixedSize(view->size());
  } else if (spec.min_width > 0 && spec.min_height > 0) {
    view->setMinimumSize(static_cast<int>(std::lround(spec.min_width)), static_cast<int>(std::lround(spec.min_height)));
  }
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("core"), new CoreObject(desktop, spec.label, view));
  page->setWebChannel(channel);
  view->setAttribute(Qt::WA_DeleteOnClose);
  std::string label = spec.label;
  QObject::connect(view, &QObject::destroyed, [&desktop, label, view] {
    auto found = desktop.windows.find(label);
    if (found != desktop.windows.end() && found->second.view == view) desktop.windows.erase(found);
  });
  view->winId();  // the native window, so its states can be set before it is mapped
  desktop.windows[spec.label] = DesktopWindow{.view = view, .overlay = spec.overlay, .generation = spec.generation};
  if (spec.overlay) {
    set_overlay_window_states(view);
    follow_boxes(desktop, desktop.windows[spec.label], {});
  }
  page->load(QUrl(qt_text(page_url(spec.route))));
  if (spec.visible) {
    view->show();
    if (spec.overlay) set_overlay_window_states(view);
  }
  return {};
}

void show_window(Desktop& desktop, const std::string& label) {
  auto found = desktop.windows.find(label);
  if (found == desktop.windows.end()) return;
  QWebEngineView* view = found->second.view;
  view->setWindowState(view->windowState() & ~Qt::WindowMinimized);
  view->show();
  // Mapping again sets the states Qt knows of; ours go back on after it.
  if (found->second.overlay) set_overlay_window_states(view);
}

Result<void> make_tray(Desktop& desktop, const std::function<void(int)>& quit, const TraySpec& spec,
                       std::function<void(const std::string&)> on_item) {
  if (desktop.app == nullptr) return fail("the desktop app is not running");
  if (desktop.tray != nullptr) return fail("the tray is made already");
  auto* menu = new QMenu;
  for (const auto& item : spec.items) {
    if (item.kind == TrayItem::separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(qt_text(item.text));
    if (item.kind == TrayItem::quit) {
      QObject::connect(action, &QAction::triggered, [quit] { quit(0); });
      continue;
    }
    if (item.kind == TrayItem::check) {
      action->setCheckable(true);
      action->setChecked(item.checked);
    }
    std::string id = item.id;
    QObject::connect(action, &QAction::triggered, [on_item, id] { on_item(id); });
    desktop.tray_actions[item.id] = action;
  }
  desktop.tray = new QSystemTrayIcon(QApplication::windowIcon(), desktop.app);
  desktop.tray->setToolTip(qt_text(spec.tooltip));
  desktop.tray->setContextMenu(menu);
  desktop.tray->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Nothing else could open the settings window.
    log("no tray on this desktop; opening the settings window");
    QTimer::singleShot(0, desktop.app, [on_item] { on_item("settings"); });
  }
  return {};
}

Result<bool> autostart_enabled() {
  auto path = autostart_entry_path();
  if (!path) return fail("there is no home folder to keep the autostart entry in");
  std::error_code error;
  bool there = std::filesystem::exists(*path, error);
  if (error) return fail(error.message());
  return there;
}

Result<void> enable_autostart() {
  auto path = autostart_entry_path();
  if (!path) return fail("there is no home folder to keep the autostart entry in");
  auto program = autostart_program();
  if (!program) return std::unexpected(program.error());
  auto text = autostart_entry_text(*program);
  if (!text) return std::unexpected(text.error());
  return write_atomically(*path, *text, FilePermissions{});
}

Result<void> disable_autostart() {
  auto path = autostart_entry_path();
  if (!path) return fail("there is no home folder to keep the autostart entry in");
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error) return fail(error.message());
  return {};
}

void destroy_window(Desktop& desktop, const std::string& label) {
  auto found = desktop.windows.find(label);
  if (found == desktop.windows.end()) return;
  QWebEngineView* view = found->second.view;
  desktop.windows.erase(found);
  view->hide();
  view->deleteLater();
}

// A page's text as a menu shows it: '&' marks no shortcut key.
QString menu_text(const std::string& text) { return qt_text(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Pops the page's context menu up at the pointer and answers the chosen item's id, or
// null when it closes otherwise (another menu, the window closing); the main thread
// goes on meanwhile.
void popup_menu(Desktop& desktop, const std::string& label, const std::vector<MenuItem>& items, CommandReply answer) {
  auto found = window_labelled(desktop, label);
  if (!found) return answer(std::unexpected(found.error()));
  DesktopWindow& window = **found;
  if (window.menu) window.menu->close();
  if (items.empty()) return answer(Json(nullptr));
  struct Outcome {
    std::optional<std::string> chosen;
    bool answered = false;
    CommandReply answer;
    void finish() {
      if (answered) return;
      answered = true;
      answer(chosen ? Json(*chosen) : Json(nullptr));
    }
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->answer = std::move(answer);
  auto* menu = new QMenu(window.view);
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(menu_text(item.text));
    action->setEnabled(item.enabled);
    QObject::connect(action, &QAction::triggered, [outcome, id = item.id] { outcome->chosen = id; });
  }
  // A chosen item triggers after the menu hid, within the same call: answer after it.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [outcome, menu] {
    QMetaObject::invokeMethod(
        menu, [outcome, menu] {
          outcome->finish();
          menu->deleteLater();
        },
        Qt::QueuedConnection);
  });
  QObject::connect(menu, &QObject::destroyed, [outcome] { outcome->finish(); });
  window.menu = menu;
  menu->popup(QCursor::pos());
}

// The shell's own operations on the calling window; each answers on the main thread.
void run_shell_operation(Desktop& desktop, const std::string& label, const std::string& operation,
                         const std::string& command, const Json& args, CommandReply answer) {
  if (operation == "popup_menu") {
    auto items = read_menu_items(args, command);
    if (!items) return answer(std::unexpected(items.error()));
    return popup_menu(desktop, label, *items, std::move(answer));
  }
  auto window = window_labelled(desktop, label);
  if (!window) return answer(std::unexpected(window.error()));
  QWebEngineView* view = (*window)->view;
  if (operation == "close_window") {
    // The answer goes out before the page goes away.
    answer(Json(nullptr));
    post([&desktop, label] { destroy_window(desktop, label); });
    return;
  }
  if (operation == "hide_window") {
    view->hide();
  } else if (operation == "show_window") {
    show_window(desktop, label);
  } else if (operation == "focus_window") {
    view->raise();
    view->activateWindow();
  } else {
    return answer(fail(fmt::format("Command {} not found", command)));
  }
  answer(Json(nullptr));
}

bool has_engine_flag(std::string_view flags, std::string_view flag) {
  for (size_t at = 0; at < flags.size();) {
    size_t start = flags.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    size_t end = std::min(flags.find_first_of(" \t", start), flags.size());
    if (flags.substr(start, end - start) == flag) return true;
    at = end;
  }
  return false;
}

// Qt's own reports stay with Qt's logging: the user who sets QT_LOGGING_RULES gets them all.
// Else the terminal shows the app's lines and real warnings, not the engine's report of its
// graphics nor, where Qt was told to draw without GL, the warnings that GL is missing.
constexpr std::array<std::string_view, 2> kWithoutGlWarnings = {
    "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
    "No suitable graphics backend found",
};
QtMessageHandler qt_handler = nullptr;

void quiet_qt_reports(bool without_gl) {
  if (std::getenv("QT_LOGGING_RULES") != nullptr) return;
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  if (!without_gl) return;
  qt_handler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg) {
      // Some end with a line break of their own.
      std::string said = text.trimmed().toStdString();
      if (std::ranges::find(kWithoutGlWarnings, said) != kWithoutGlWarnings.end()) return;
    }
    qt_handler(type, context, text);
  });
}

}  // namespace

CoreObject::CoreObject(Desktop& desktop, std::string label, QWebEngineView* view)
    : QObject(view), desktop_(desktop), label_(std::move(label)), view_(view) {}

bool CoreObject::from_own_page() const { return is_own_page(view_->page()->url()); }

void CoreObject::invoke(const QString& callId, const QString& command, const QString& argsJson) {
  if (!connected_) {
    connected_ = true;
    if (read_bench_flag()) {
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - desktop_.started);
      std::printf("[bench] %s core connected after %.1f ms\n", label_.c_str(), ms.count());
      std::fflush(stdout);
    }
  }
  QPointer<CoreObject> self(this);
  // Queued even when answered at once, so that the events a command sent before its
  // answer reach the page first; from any thread, once.
  CommandReply answer = [self, callId](Result<Json> result) {
    bool ok = result.has_value();
    Json payload = ok ? std::move(*result) : Json(result.error().message);
    QString text = QString::fromStdString(write_compact(payload));
    post([self, callId, ok, text] {
      if (self) emit self->reply(callId, ok, text);
    });
  };
  std::string name = std_text(command);
  auto operation = shell_operation_of(name);
  if (!from_own_page() || !may_call(operation.value_or(name), label_)) return answer(fail(not_allowed_text(name)));
  std::string text = std_text(argsJson);
  Json args;
  if (!text.empty()) {
    auto parsed = parse_json(text);
    args = parsed ? std::move(*parsed) : Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
  }
  if (operation) return run_shell_operation(desktop_, label_, *operation, name, args, std::move(answer));
  if (!desktop_.handler) return answer(fail(fmt::format("Command {} not found", name)));
  desktop_.handler(label_, name, args, std::move(answer));
}

void CoreObject::emit_event(const QString& name, const QString& payloadJson) {
  if (!from_own_page() || !may_call("emit_event", label_) || !page_may_emit(std_text(name))) return;
  std::string payload = std_text(payloadJson);
  if (!parse_json(payload)) return;
  for (const auto& [label, window] : desktop_.windows) {
    if (auto* core = window.view->page()->webChannel()->registeredObjects().value(QStringLiteral("core"))) {
      emit static_cast<CoreObject*>(core)->event(name, QString::fromStdString(payload));
    }
  }
}

QWebEngineView* desktop_view(const std::string& label) {
  return the_desktop == nullptr ? nullptr : view_of(*the_desktop, label);
}

QSystemTrayIcon* desktop_tray() { return the_desktop == nullptr ? nullptr : the_desktop->tray; }

Result<PagesSandbox> pages_sandbox(bool root, bool no_sandbox_option, const char* disable_variable,
                                   const char* engine_flags) {
  if (no_sandbox_option) return PagesSandbox{false, "--no-sandbox"};
  if (disable_variable != nullptr) return PagesSandbox{false, "QTWEBENGINE_DISABLE_SANDBOX"};
  if (has_engine_flag(engine_flags != nullptr ? engine_flags : "", "--no-sandbox")) {
    return PagesSandbox{false, "--no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS"};
  }
  if (root) {
    return fail(
        "the app is running as root, where the web engine that draws its pages cannot keep them in its sandbox: "
        "run the app as your own user, or start it with --no-sandbox to run the pages without the sandbox");
  }
  return PagesSandbox{};
}

void add_engine_flag(std::string_view flag) {
  const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = given != nullptr ? given : "";
  if (has_engine_flag(flags, flag)) return;
  flags += fmt::format("{}{}", flags.empty() ? "" : " ", flag);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

Shell make_desktop_shell(int& argc, char** argv, const PageStore& pages, PagesSandbox sandbox) {
  auto* desktop = new Desktop;  // lives as long as the process
  the_desktop = desktop;
  desktop->sandbox = std::move(sandbox);
  desktop->pages = &pages;
  desktop->argc = &argc;
  desktop->argv = argv;
  Desktop& d = *desktop;

  auto emit_to_window = [&d](const std::string& label, const std::string& event, const std::string& payload) {
    QWebEngineView* view = view_of(d, label);
    if (view == nullptr) return;
    auto* core = view->page()->webChannel()->registeredObjects().value(QStringLiteral("core"));
    if (core != nullptr) emit static_cast<CoreObject*>(core)->event(qt_text(event), qt_text(payload));
  };

  Shell shell;
  shell.on_main_thread = on_main_thread;
  shell.post = post;
  shell.emit_to = [emit_to_window](const std::string& label, const std::string& event,
                                   const std::string& payload) -> Result<void> {
    post([=] { emit_to_window(label, event, payload); });
    return {};
  };
  shell.emit_all = [&d, emit_to_window](const std::string& event, const std::string& payload) -> Result<void> {
    post([&d, emit_to_window, event, payload] {
      std::vector<std::string> labels;
      for (const auto& [label, window] : d.windows) labels.push_back(label);
      for (const auto& label : labels) emit_to_window(label, event, payload);
    });
    return {};
  };
  shell.has_window = [&d](const std::string& label) { return d.windows.contains(label); };
  shell.open_window = [&d](const WindowSpec& spec) { return open_window(d, spec); };
  shell.destroy_window = [&d](const std::string& label, std::optional<std::uint64_t> generation) {
    on_main([&d, label, generation] {
      auto found = d.windows.find(label);
      if (found == d.windows.end()) return;
      if (generation && found->second.generation != *generation) return;  // opened again since
      destroy_window(d, label);
    });
  };
  shell.show_window = [&d](const std::string& label) { on_main([&d, label] { show_window(d, label); }); };
  shell.hide_window = [&d](const std::string& label) {
    on_main([&d, label] {
      if (auto* view = view_of(d, label)) view->hide();
    });
  };
  shell.ignore_cursor = [&d](const std::string& label, bool ignore) {
    on_main([&d, label, ignore] {
      auto* view = view_of(d, label);
      if (view != nullptr && view->windowHandle() != nullptr) {
        view->windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
      }
    });
  };
  shell.follow_hit_boxes = [&d](const std::string& label, const std::vector<Rect>& rects) {
    on_main([&d, label, rects] {
      auto found = d.windows.find(label);
      if (found != d.windows.end() && found->second.overlay) follow_boxes(d, found->second, rects);
    });
  };
  shell.set_window_size = [&d](const std::string& label, std::uint32_t width, std::uint32_t height) {
    on_main([&d, label, width, height] {
      auto* view = view_of(d, label);
      if (view == nullptr) return;
      double scale = scale_of(view);
      QSize size(static_cast<int>(std::lround(width / scale)), static_cast<int>(std::lround(height / scale)));
      if (view->minimumSize() == view->maximumSize()) {
        view->setFixedSize(size);
      } else {
        view->resize(size);
      }
    });
  };
  shell.set_window_position = [&d](const std::string& label, std::int32_t x, std::int32_t y) {
    on_main([&d, label, x, y] {
      auto* view = view_of(d, label);
      if (view == nullptr) return;
      double scale = scale_of(view);
      view->move(static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale)));
    });
  };
  shell.window_position = [&d](const std::string& label) -> std::optional<Point> {
    auto* view = view_of(d, label);
    if (view == nullptr) return std::nullopt;
    double scale = scale_of(view);
    return Point{view->x() * scale, view->y() * scale};
  };
  shell.window_scale = [&d](const std::string& label) -> std::optional<double> {
    auto* view = view_of(d, label);
    if (view == nullptr) return std::nullopt;
    return scale_of(view);
  };
  shell.native_window = [&d](const std::string& label) -> Result<NativeWindow> {
    auto found = window_labelled(d, label);
    if (!found) return std::unexpected(found.error());
    const DesktopWindow& window = **found;
    if (window.view->windowHandle() == nullptr) return fail("the window has no native window yet");
    // Overlays are sticky, so they are on whichever desktop is showing.
    return NativeWindow{window.level, window.behaviour, window.view->isVisible(), true};
  };
  shell.set_window_level = [&d](const std::string& label, std::int64_t level) -> Result<void> {
    auto window = window_labelled(d, label);
    if (!window) return std::unexpected(window.error());
    // The overlay stays in the window manager's layer above other windows: taken out of
    // it, a window manager puts it behind the focused window, which the overlay never is.
    (*window)->level = level;
    return {};
  };
  shell.set_window_behaviour = [&d](const std::string& label, std::uint64_t behaviour) -> Result<void> {
    auto window = window_labelled(d, label);
    if (!window) return std::unexpected(window.error());
    (*window)->behaviour = behaviour;
    return {};
  };
  shell.focus_window = [&d](const std::string& label) {
    on_main([&d, label] {
      if (auto* view = view_of(d, label)) {
        view->raise();
        view->activateWindow();
      }
    });
  };
  shell.monitors = [] {
    std::vector<Monitor> monitors;
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
      double scale = screen->devicePixelRatio();
      QRect all = screen->geometry();
      QRect work = screen->availableGeometry();
      Monitor monitor;
      if (!screen->name().isEmpty()) monitor.name = std_text(screen->name());
      monitor.x = physical(all.x(), scale);
      monitor.y = physical(all.y(), scale);
      monitor.width = static_cast<std::uint32_t>(physical(all.width(), scale));
      monitor.height = static_cast<std::uint32_t>(physical(all.height(), scale));
      monitor.work_x = physical(work.x(), scale);
      monitor.work_y = physical(work.y(), scale);
      monitor.work_width = static_cast<std::uint32_t>(physical(work.width(), scale));
      monitor.work_height = static_cast<std::uint32_t>(physical(work.height(), scale));
      monitor.scale = scale;
      monitor.primary = screen == primary;
      monitors.push_back(std::move(monitor));
    }
    return monitors;
  };
  shell.cursor_position = []() -> std::optional<Point> {
    QPoint at = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(at);
    double scale = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    return Point{at.x() * scale, at.y() * scale};
  };
  shell.pointer_position = pointer_on_desktop;
  shell.display_details = read_display_details;
  shell.set_tray_check = [&d](const std::string& id, bool checked) {
    auto found = d.tray_actions.find(id);
    if (found != d.tray_actions.end()) found->second->setChecked(checked);
  };
  shell.tray_check = [&d](const std::string& id) -> std::optional<bool> {
    auto found = d.tray_actions.find(id);
    if (found == d.tray_actions.end() || !found->second->isCheckable()) return std::nullopt;
    return found->second->isChecked();
  };
  shell.tray_shown = [&d] { return d.tray != nullptr && QSystemTrayIcon::isSystemTrayAvailable(); };
  shell.autostart_enabled = autostart_enabled;
  shell.enable_autostart = enable_autostart;
  shell.disable_autostart = disable_autostart;
  shell.open_url = [](const std::string& url) -> Result<void> {
    if (!QDesktopServices::openUrl(QUrl(qt_text(url)))) return fail(fmt::format("cannot open {}", url));
    return {};
  };
  shell.accessory_policy = [] {};  // X11 desktops have no dock icon to hide
  shell.quit = [](int status) { end_process(status); };
  shell.build_context = []() -> Result<void> {
    register_page_scheme();
    return {};
  };
  shell.build_app = [&d](CommandHandler handler) -> Result<void> {
    if (d.app != nullptr) return fail("the desktop app is built already");
    // All pages come from one origin: one renderer process serves them all.
    add_engine_flag("--process-per-site");
    // The pages are small and mostly still: drawing them in software spares the app a
    // GL driver (with Mesa's software one, half its memory). Either can be set otherwise.
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    quiet_qt_reports(std::string_view(std::getenv("QT_XCB_GL_INTEGRATION")) == "none");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(qt_text(kPackageName));
    QCoreApplication::setApplicationVersion(qt_text(kVersion));
    d.app = new QApplication(*d.argc, d.argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(app_icon());
    install_page_handler(*d.pages);
    d.handler = std::move(handler);
    return {};
  };
  shell.make_tray = [&d, quit = shell.quit](const TraySpec& spec,
                                            std::function<void(const std::string&)> on_item) {
    return make_tray(d, quit, spec, std::move(on_item));
  };
  shell.run = [&d](SetupStep setup) {
    if (d.app == nullptr) end_process(1);
    QTimer::singleShot(0, d.app, [setup = std::move(setup)] {
      auto ready = setup();
      if (!ready) {
        log("{}", ready.error().message);
        end_process(1);
      }
    });
    end_process(d.app->exec());
  };
  return shell;
}

}  // namespace glimmets
