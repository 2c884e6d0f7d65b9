#include "lib/platform/qt_dialogs.h"

// Before Qt's headers, whose "emit" macro would rewrite the logger's handler.
#include "lib/logger.h"
// clang-format off
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/common/errors.h"
#include "lib/platform/qt_window.h"
#include "lib/platform/window.h"

namespace corvane::platform {

namespace {

// A button label as Qt shows it: "&" would otherwise mark a shortcut letter.
QString label_text(const std::string& label) { return QString::fromStdString(label).replace("&", "&&"); }

// One box on screen. The answer is set by the button pressed (or by OK with
// the prompt's text); Escape and the window's close button leave it empty.
class MessageDialog : public QDialog {
 public:
  explicit MessageDialog(const DialogBox& box) {
    setObjectName(QtDialogs::OBJECT_NAME);
    setWindowTitle(QString::fromStdString(box.title));
    // Above the view, which stays on top itself; not modal, so that the view
    // keeps taking its clicks while the box waits.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);

    auto* text = new QLabel(QString::fromStdString(box.text));
    text->setTextFormat(Qt::PlainText);  // names typed by the user are never read as markup
    text->setWordWrap(true);
    text->setMinimumWidth(420);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    QStyle::StandardPixmap icon =
        box.kind == BoxKind::Alert ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxQuestion;
    if (box.kind != BoxKind::Prompt) {
      auto* picture = new QLabel;
      picture->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
      picture->setAlignment(Qt::AlignTop);
      top->addWidget(picture);
    }
    top->addWidget(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (box.kind == BoxKind::Prompt) {
      edit_ = new QLineEdit;
      layout->addWidget(edit_);
      add_button(buttons, "OK", [this] { answer_ = edit_->text().toStdString(); });
      add_button(buttons, "Cancel", nullptr);
    } else {
      for (const auto& label : box.buttons) add_button(buttons, label, [this, label] { answer_ = label; });
    }
    layout->addLayout(buttons);
    if (edit_ != nullptr) edit_->setFocus();
  }

  const std::optional<std::string>& answer() const { return answer_; }

 private:
  // A button that records its answer (none without `record`) and closes the box.
  void add_button(QHBoxLayout* row, const std::string& label, std::function<void()> record) {
    auto* button = new QPushButton(label_text(label));
    button->setObjectName(QString::fromStdString(label));
    const bool first = first_button_;
    first_button_ = false;
    button->setDefault(first);  // Enter presses the first button (OK in a prompt)
    button->setAutoDefault(first);
    row->addWidget(button);
    if (first && edit_ == nullptr) button->setFocus();
    connect(button, &QPushButton::clicked, this, [this, record = std::move(record)] {
      if (record) record();
      if (answer_) {
        accept();
      } else {
        reject();
      }
    });
  }

  QLineEdit* edit_ = nullptr;
  bool first_button_ = true;
  std::optional<std::string> answer_;
};

}  // namespace

// One box waiting for its answer.
struct OpenBox {
  bool answered = false;  // guarded by State::mu
  std::optional<std::string> answer;
  QPointer<QDialog> dialog;  // GUI thread only
};

struct QtDialogs::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<OpenBox>> open;

  void answer(const std::shared_ptr<OpenBox>& box, std::optional<std::string> answer) {
    {
      std::lock_guard lock(mu);
      if (box->answered) return;
      box->answered = true;
      box->answer = std::move(answer);
    }
    cv.notify_all();
  }

  // The GUI session ends: every open box counts as closed.
  void shut_down() {
    std::vector<std::shared_ptr<OpenBox>> boxes;
    {
      std::lock_guard lock(mu);
      boxes = open;
      for (auto& box : boxes) box->answered = true;  // answer stays none
    }
    cv.notify_all();
    if (!gui_calls().on_gui_thread()) return;  // the widgets belong to the GUI thread
    for (auto& box : boxes) {
      if (box->dialog) delete box->dialog.data();
    }
  }
};

QtDialogs::QtDialogs() : state_(std::make_shared<State>()) {
  std::weak_ptr<State> state = state_;
  shut_down_listener_ = gui_calls().add_shut_down_listener([state] {
    if (auto alive = state.lock()) alive->shut_down();
  });
}

QtDialogs::~QtDialogs() = default;

std::optional<std::string> QtDialogs::ask(const DialogBox& box) {
  if (!gui_calls().has_gui_thread()) {
    get_logger("lib.platform.dialogs")
        .warning("No window is open to show the message box \"" + box.title + "\"; it counts as closed");
    return std::nullopt;
  }
  if (gui_calls().on_gui_thread()) {
    throw RuntimeError("The message box \"" + box.title +
                       "\" waits for its answer and cannot be shown from the GUI thread");
  }
  auto open = std::make_shared<OpenBox>();
  {
    std::lock_guard lock(state_->mu);
    state_->open.push_back(open);
  }
  struct Forget {
    State& state;
    const std::shared_ptr<OpenBox>& box;
    ~Forget() {
      std::lock_guard lock(state.mu);
      std::erase(state.open, box);
    }
  } forget{*state_, open};

  std::shared_ptr<State> state = state_;
  try {
    gui_calls().invoke([&] {
      QtWindowBackend::ensure_application();
      auto* dialog = new MessageDialog(box);
      QObject::connect(dialog, &QDialog::finished, dialog, [state, open, dialog](int) {
        state->answer(open, dialog->answer());
        dialog->deleteLater();
      });
      open->dialog = dialog;
      dialog->show();
      if (QGuiApplication::platformName() != "offscreen") {  // which has no stacking and says so on every box
        dialog->raise();
        dialog->activateWindow();
      }
    });
  } catch (const RuntimeError&) {
    if (gui_calls().is_shut_down()) return std::nullopt;  // the GUI session ended before the box showed
    throw;
  }

  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return open->answered; });
  return open->answer;
}

}  // namespace corvane::platform
