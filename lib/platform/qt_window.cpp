#include "lib/platform/qt_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include <opencv2/imgproc.hpp>

#include "lib/common/clock.h"
#include "lib/common/errors.h"
#include "lib/platform/injected_keys.h"

namespace corvane::platform {

namespace {

std::deque<int>& key_queue() {
  static std::deque<int> keys;  // GUI thread only
  return keys;
}

// When the current and the poll before it began (GUI thread only). A key
// event delivered during a poll came in after the poll before it began, so a
// press of the engine's own since then (less a margin for the window
// system's delay) may be the one it reports.
double& previous_poll_began() {
  static double began = 0;
  return began;
}
double& current_poll_began() {
  static double began = 0;
  return began;
}
constexpr double DELIVERY_MARGIN = 0.5;  // seconds

// The earliest time at which the key event being handled may have been
// made: the poll before this one began, less the window system's delay.
double delivered_since() {
  const double previous = previous_poll_began() > 0 ? previous_poll_began() : current_poll_began();
  return std::min(previous, monotonic_seconds()) - DELIVERY_MARGIN;
}

// Keys the user did not press as commands: a key the window system repeats
// while it is held (the engine holding a key into this window floods it), and
// keys the engine's input backends sent.
bool user_key(const QKeyEvent& event, double since) {
  if (event.isAutoRepeat()) return false;
  return !injected_keys().from_engine(event.nativeScanCode(), since);
}

// The modifiers that the engine's own input held down at some time from
// `since` on. A key event carries the modifiers of the moment it was made:
// the engine may have let go of its Ctrl between then and now, and the Ctrl
// in the event is still the engine's.
int engine_modifiers(double since) {
  const auto holds_one = [since](const auto& codes) {
    return std::any_of(std::begin(codes), std::end(codes),
                       [since](unsigned code) { return injected_keys().held_since(code, since); });
  };
  int mods = 0;
  if (holds_one(CONTROL_KEYCODES)) mods |= Qt::ControlModifier;
  if (holds_one(SHIFT_KEYCODES)) mods |= Qt::ShiftModifier;
  return mods;
}

QEventLoop*& waiting_loop() {
  static QEventLoop* loop = nullptr;  // the poll in progress, woken by a key
  return loop;
}

int mouse_flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  int flags = 0;
  if (buttons & Qt::LeftButton) flags |= FLAG_LBUTTON;
  if (buttons & Qt::RightButton) flags |= FLAG_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= FLAG_MBUTTON;
  if (mods & Qt::ControlModifier) flags |= FLAG_CTRLKEY;
  if (mods & Qt::ShiftModifier) flags |= FLAG_SHIFTKEY;
  if (mods & Qt::AltModifier) flags |= FLAG_ALTKEY;
  return flags;
}

}  // namespace

int qt_key_code(int qt_key, int qt_modifiers, const std::string& text_utf8, int engine_modifiers) {
  if (qt_key == Qt::Key_Escape) return 27;
  const bool letter = qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z;
  const int engines = engine_modifiers & qt_modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
  const int users = qt_modifiers & ~engines;
  if (letter && (users & Qt::ControlModifier)) return qt_key - Qt::Key_A + 1;
  // The text Qt gives carries the engine's Ctrl or Shift: the letter as the user typed it.
  if (letter && engines != 0) return ((users & Qt::ShiftModifier) ? 'A' : 'a') + (qt_key - Qt::Key_A);
  if (qt_key == Qt::Key_Return || qt_key == Qt::Key_Enter) return 13;
  if (qt_key == Qt::Key_Backspace) return 8;
  if (qt_key == Qt::Key_Tab) return 9;
  QString text = QString::fromUtf8(text_utf8.c_str());
  if (text.isEmpty()) return -1;
  return text.at(0).unicode() & 0xFF;
}

// A top-level widget that paints the last frame over its whole client area.
class FrameWidget : public QWidget {
 public:
  FrameWidget() {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // paintEvent covers every pixel: no background is filled first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  void set_frame(const cv::Mat& frame) {
    // The frame is converted once, into a buffer of the widget's own that the
    // image only points at: no second copy of every frame, and no new buffer
    // while the frame size stays.
    image_ = QImage();
    QImage::Format format = QImage::Format_RGBA8888;
    if (colour_key_ && frame.channels() == 3) {
      // Pixels of the key colour become fully transparent.
      cv::inRange(frame, *colour_key_, *colour_key_, key_mask_);
      cv::cvtColor(frame, pixels_, cv::COLOR_BGR2RGBA);
      pixels_.setTo(cv::Scalar(0, 0, 0, 0), key_mask_);
    } else if (frame.channels() == 4) {
      cv::cvtColor(frame, pixels_, cv::COLOR_BGRA2RGBA);
    } else {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
      // B, G, R, 255 in memory is the window system's own 32-bit pixel, which
      // is painted without a conversion of every frame inside Qt.
      cv::cvtColor(frame, pixels_, frame.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
      format = QImage::Format_RGB32;
#else
      cv::cvtColor(frame, pixels_, frame.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_BGR2RGB);
      format = QImage::Format_RGB888;
#endif
    }
    image_ = QImage(pixels_.data, pixels_.cols, pixels_.rows, static_cast<int>(pixels_.step), format);
    if (!sized_) {
      QWidget::resize(image_.width(), image_.height());
      sized_ = true;
    }
    update();
  }

  void mark_sized() { sized_ = true; }
  void set_colour_key(std::optional<cv::Scalar> key) {
    colour_key_ = key;
    setAttribute(Qt::WA_TranslucentBackground, key.has_value());
    // A translucent window is cleared before it is painted.
    setAttribute(Qt::WA_OpaquePaintEvent, !key.has_value());
  }
  MouseCallback callback;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (colour_key_) painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (image_.isNull()) {
      painter.fillRect(rect(), Qt::black);
    } else {
      painter.drawImage(rect(), image_);
    }
  }

  void keyPressEvent(QKeyEvent* event) override {
    const double since = delivered_since();
    if (!user_key(*event, since)) return;
    int code = qt_key_code(event->key(), static_cast<int>(event->modifiers()), event->text().toStdString(),
                           engine_modifiers(since));
    if (code < 0) return;
    key_queue().push_back(code);
    if (waiting_loop() != nullptr) waiting_loop()->quit();
  }

  void mousePressEvent(QMouseEvent* e) override { mouse(e, e->button(), LBUTTON_DOWN, RBUTTON_DOWN, MBUTTON_DOWN); }
  void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, e->button(), LBUTTON_UP, RBUTTON_UP, MBUTTON_UP); }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    mouse(e, e->button(), LBUTTON_DBLCLK, RBUTTON_DBLCLK, MBUTTON_DBLCLK);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!callback) return;
    cv::Point p = to_image(e->pos());
    callback(MOUSE_MOVE, p.x, p.y, mouse_flags(e->buttons(), e->modifiers()));
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!callback) return;
    cv::Point p = to_image(e->position().toPoint());
    // HighGUI packs the wheel delta into the high 16 bits of the flags.
    int flags = mouse_flags(e->buttons(), e->modifiers()) | (e->angleDelta().y() << 16);
    callback(MOUSE_WHEEL, p.x, p.y, flags);
  }

 private:
  void mouse(QMouseEvent* e, Qt::MouseButton button, int left, int right, int middle) {
    if (!callback) return;
    int ev = button == Qt::LeftButton ? left : button == Qt::RightButton ? right : button == Qt::MiddleButton ? middle : -1;
    if (ev < 0) return;
    cv::Point p = to_image(e->pos());
    callback(ev, p.x, p.y, mouse_flags(e->buttons(), e->modifiers()));
  }

  cv::Point to_image(const QPoint& pos) const {
    if (image_.isNull() || width() <= 0 || height() <= 0) return {pos.x(), pos.y()};
    return {static_cast<int>(static_cast<long long>(pos.x()) * image_.width() / width()),
            static_cast<int>(static_cast<long long>(pos.y()) * image_.height() / height())};
  }

  cv::Mat pixels_;    // what image_ shows
  cv::Mat key_mask_;  // reused from frame to frame
  QImage image_;
  bool sized_ = false;
  std::optional<cv::Scalar> colour_key_;
};

void QtWindowBackend::ensure_application() {
  if (QCoreApplication::instance() != nullptr) {
    if (QCoreApplication::instance()->thread() != QThread::currentThread()) {
      throw RuntimeError("windows must be created on the GUI thread");
    }
    return;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool has_platform = platform != nullptr && *platform != '\0';
  if (!has_platform && (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    throw UnavailableError(
        "No display available for the view window: set DISPLAY (for example run under xvfb-run), "
        "or QT_QPA_PLATFORM=offscreen to run without showing a window");
  }
  // Qt keeps references to argc and argv for the application's whole life.
  static int argc = 1;
  static char app_name[] = "corvane";
  static char* argv[] = {app_name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

QtWindowBackend::QtWindowBackend() = default;

QtWindowBackend::~QtWindowBackend() {
  // Widgets still open belong to the application, which outlives this backend
  // only at process exit; nothing is deleted from another thread here.
}

FrameWidget* QtWindowBackend::widget(const std::string& name) {
  auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

void QtWindowBackend::create(const std::string& name, const WindowOptions& options) {
  ensure_application();
  if (widget(name) != nullptr) return;
  auto* w = new FrameWidget();
  w->setWindowTitle(QString::fromStdString(name));
  Qt::WindowFlags flags = Qt::Window;
  if (options.frameless) flags |= Qt::FramelessWindowHint;
  if (options.topmost) flags |= Qt::WindowStaysOnTopHint;
  if (options.click_through) flags |= Qt::WindowTransparentForInput;
  if (options.no_activate) flags |= Qt::WindowDoesNotAcceptFocus;
  w->setWindowFlags(flags);
  // Shown without taking the focus unless asked to: the engine's keys go to
  // the application that has it.
  w->setAttribute(Qt::WA_ShowWithoutActivating, options.no_activate || !options.activate);
  w->setProperty("activate", options.activate);
  widgets_[name] = w;
}

void QtWindowBackend::show(const std::string& name, const cv::Mat& frame) {
  FrameWidget* w = widget(name);
  if (w == nullptr) {
    create(name, {});
    w = widget(name);
  }
  bool first = !w->isVisible() && !w->property("shown_once").toBool();
  w->set_frame(frame);
  if (first) {
    w->setProperty("shown_once", true);
    w->show();
    w->raise();
    if (w->property("activate").toBool() && !w->testAttribute(Qt::WA_ShowWithoutActivating)) w->activateWindow();
  }
}

int QtWindowBackend::poll_key(int delay_ms) {
  if (QCoreApplication::instance() == nullptr) return -1;
  previous_poll_began() = current_poll_began();
  current_poll_began() = monotonic_seconds();
  auto& keys = key_queue();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (keys.empty() && delay_ms > 0) {
    QEventLoop loop;
    QTimer::singleShot(delay_ms, &loop, &QEventLoop::quit);
    waiting_loop() = &loop;
    loop.exec();
    waiting_loop() = nullptr;
  }
  if (keys.empty()) return -1;
  int key = keys.front();
  keys.pop_front();
  return key;
}

std::vector<int> QtWindowBackend::pending_keys() {
  auto& keys = key_queue();
  std::vector<int> out(keys.begin(), keys.end());
  keys.clear();
  return out;
}

void QtWindowBackend::set_mouse_callback(const std::string& name, MouseCallback callback) {
  if (FrameWidget* w = widget(name)) w->callback = std::move(callback);
}

void QtWindowBackend::move(const std::string& name, int x, int y) {
  if (FrameWidget* w = widget(name)) w->move(x, y);
}

void QtWindowBackend::resize(const std::string& name, int width, int height) {
  if (FrameWidget* w = widget(name)) {
    w->mark_sized();
    w->resize(width, height);
  }
}

cv::Rect QtWindowBackend::image_rect(const std::string& name) {
  FrameWidget* w = widget(name);
  if (w == nullptr) return {};
  QRect g = w->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

cv::Rect QtWindowBackend::window_rect(const std::string& name) {
  FrameWidget* w = widget(name);
  if (w == nullptr) return {};
  QRect g = w->frameGeometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

void QtWindowBackend::set_flag(const std::string& name, int flag, bool on) {
  FrameWidget* w = widget(name);
  if (w == nullptr) return;
  auto f = static_cast<Qt::WindowType>(flag);
  if (w->windowFlags().testFlag(f) == on) return;  // nothing to change: no hide and show
  bool was_visible = w->isVisible();
  w->setWindowFlag(f, on);
  if (was_visible) w->show();
}

void QtWindowBackend::set_topmost(const std::string& name, bool topmost) {
  set_flag(name, Qt::WindowStaysOnTopHint, topmost);
}

void QtWindowBackend::set_frameless(const std::string& name, bool frameless) {
  set_flag(name, Qt::FramelessWindowHint, frameless);
}

void QtWindowBackend::set_click_through(const std::string& name, bool click_through) {
  set_flag(name, Qt::WindowTransparentForInput, click_through);
}

void QtWindowBackend::set_no_activate(const std::string& name, bool no_activate) {
  if (FrameWidget* w = widget(name)) {
    w->setAttribute(Qt::WA_ShowWithoutActivating, no_activate || !w->property("activate").toBool());
  }
  set_flag(name, Qt::WindowDoesNotAcceptFocus, no_activate);
}

void QtWindowBackend::set_opacity(const std::string& name, double opacity) {
  if (FrameWidget* w = widget(name)) w->setWindowOpacity(opacity);
}

void QtWindowBackend::set_colour_key(const std::string& name, std::optional<cv::Scalar> colour) {
  if (FrameWidget* w = widget(name)) w->set_colour_key(colour);
}

std::vector<cv::Rect> QtWindowBackend::screens() {
  ensure_application();
  std::vector<cv::Rect> out;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) {
    QRect g = primary->geometry();
    out.emplace_back(g.x(), g.y(), g.width(), g.height());
  }
  for (QScreen* s : QGuiApplication::screens()) {
    if (s == primary) continue;
    QRect g = s->geometry();
    out.emplace_back(g.x(), g.y(), g.width(), g.height());
  }
  return out;
}

bool QtWindowBackend::visible(const std::string& name) {
  FrameWidget* w = widget(name);
  return w != nullptr && w->isVisible();
}

void QtWindowBackend::destroy(const std::string& name) {
  auto it = widgets_.find(name);
  if (it == widgets_.end()) return;
  FrameWidget* w = it->second;
  widgets_.erase(it);
  w->hide();
  delete w;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace corvane::platform
