/*
 * Builds the settings window from the dialog template and keeps its widgets in step with a
 * DialogModel, which holds the state. A user action goes from the widget's signal into the model,
 * and Sync then writes the model's state back to the widgets, so one click can change or disable
 * other controls. The order at start matters: settings are loaded into the model, controls are
 * created from it, Sync fills them, and the info icons are placed against the finished controls.
 * Accepting hands the model to Launch, which decides whether the window closes.
 */
#include "launcher/ui/main_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <QToolTip>

#include "launcher/core/dialog_template.h"
#include "launcher/ui/dialog_units.h"
#include "launcher/ui/message_prompts.h"
#include "launcher/ui/text_viewer.h"

// The icons are compiled into the launcher's UI library; a static library
// needs its resources registered by hand.
static void init_launcher_resources() { Q_INIT_RESOURCE(launcher); }

namespace brelia {

namespace {
// These labels show slider values: Sync rewrites their text, while other labels keep the
// template's.
bool is_value_label(int id) {
  return id == IDC_VALUE_NOSE_BOX_SIZE || id == IDC_VALUE_CURSOR_SPEED || id == IDC_VALUE_CURSOR_SMOOTHING;
}
}  // namespace

// Fills each line greedily with words. Runs of spaces shrink to one, but an empty paragraph still
// adds an empty line, so blank lines in the text survive.
QString WrapTooltip(const QString& text, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (metrics.horizontalAdvance(candidate) <= width) {
        line = candidate;
        continue;
      }
      if (!line.isEmpty()) lines << line;
      line = word;
      // A word wider than the tip is broken where it must be.
      while (metrics.horizontalAdvance(line) > width && line.size() > 1) {
        // Starting at one character guarantees progress even if a single character is wider than
        // the tip. With 15-pixel characters and a width of 200, a 30-character word gives lines of
        // 13 and 13; the last 4 stay in `line`, where the next word may join them.
        int fit = 1;
        while (fit < line.size() && metrics.horizontalAdvance(line.left(fit + 1)) <= width) ++fit;
        lines << line.left(fit);
        line = line.mid(fit);
      }
    }
    lines << line;
  }
  // Escaped only after measuring, so that widths count the characters shown and not their HTML
  // entities.
  for (QString& line : lines) line = line.toHtmlEscaped();
  return QStringLiteral("<p style=\"white-space: pre;\">") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

CBreliaRefactorDlg::CBreliaRefactorDlg(const LauncherPaths& paths, std::vector<CameraItem> cameras,
                                       LaunchServices services, LaunchPrompts* prompts, QWidget* parent)
    : QDialog(parent), paths_(paths), services_(std::move(services)) {
  init_launcher_resources();
  // Only a bare pointer is kept, so prompts passed in by a caller must outlive the dialog; the
  // default ones are owned here.
  if (prompts == nullptr) {
    ownPrompts_ = std::make_unique<MessageBoxPrompts>(this);
    prompts = ownPrompts_.get();
  }
  prompts_ = prompts;

  setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
  setWindowIcon(QIcon(QStringLiteral(":/icons/corvane.png")));
  // A frame that can be resized, no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Must come before CreateControls, which derives its pixel sizes from this font.
  setFont(QFont(QStringLiteral("Segoe UI"), 11));

  LauncherSettings settings;
  LoadReport report;
  LoadSettings(settings, paths_.settings(), &report);
  loadProblems_ = report.problems;
  // The model must exist before CreateControls, which asks it for the combo box items.
  model_ = std::make_unique<DialogModel>(settings, std::move(cameras), report.unread);

  CreateControls();
  Sync();
  CreateInfoIcons();
}

CBreliaRefactorDlg::~CBreliaRefactorDlg() = default;

QWidget* CBreliaRefactorDlg::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CBreliaRefactorDlg::CreateControls() {
  const DialogUnits units(font());
  resize(units.x(MAIN_DIALOG_WIDTH), units.y(MAIN_DIALOG_HEIGHT));
  using K = ControlKind;
  for (const auto& t : MainDialogTemplate()) {
    const QString text = QString::fromUtf8(t.text);
    QRect where = units.rect(t.x, t.y, t.cx, t.cy);
    QWidget* widget = nullptr;
    switch (t.kind) {
      case K::GroupBox:
        widget = new QGroupBox(text, this);
        break;
      case K::Radio: {
        auto* radio = new QRadioButton(text, this);
        radio->setAutoExclusive(false);  // the model keeps each pair exclusive
        connect(radio, &QRadioButton::clicked, this, [this, id = t.id] {
          model_->click(id);
          Sync();
        });
        widget = radio;
        break;
      }
      case K::CheckBox: {
        auto* check = new QCheckBox(text, this);
        // `clicked` comes from the user and not from setCheckState, so Sync cannot set it off.
        // Whatever the box did to itself on the click, Sync then shows what the model decided.
        connect(check, &QCheckBox::clicked, this, [this, id = t.id] {
          model_->click(id);
          Sync();
        });
        widget = check;
        break;
      }
      case K::Label:
        widget = new QLabel(text, this);
        break;
      case K::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, this);
        // Set before the signal is connected: a new slider stands at 0, and the range pushes it to
        // 1, which would otherwise reach the model as a user's move and overwrite the loaded
        // value.
        slider->setRange(1, 10);
        slider->setTickInterval(1);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        slider->setTickPosition(QSlider::NoTicks);
        // The value label follows the slider while it is dragged.
        connect(slider, &QSlider::valueChanged, this, [this, id = t.id](int value) {
          model_->move_slider(id, value);
          Sync();
        });
        widget = slider;
        break;
      }
      case K::ComboBox: {
        auto* combo = new QComboBox(this);
        // Filled before connecting, because the first item added makes the box select index 0, and
        // that must not replace the model's selection.
        for (const auto& item : model_->state(t.id).items) combo->addItem(QString::fromStdString(item));
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, id = t.id](int index) {
          model_->select(id, index);
          Sync();
        });
        // The template's height includes the open list; the closed box takes its natural height.
        where.setHeight(combo->sizeHint().height());
        widget = combo;
        break;
      }
      case K::PushButton:
      case K::DefaultPushButton: {
        auto* button = new QPushButton(text, this);
        // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
        // take Enter from the template's default button.
        button->setAutoDefault(false);
        button->setDefault(t.kind == K::DefaultPushButton);
        widget = button;
        // The call is virtual, so this reaches the override below, which launches before it
        // closes.
        if (t.id == IDOK) connect(button, &QPushButton::clicked, this, &QDialog::accept);
        if (t.id == IDCANCEL) connect(button, &QPushButton::clicked, this, &QDialog::reject);
        if (t.id == IDC_ABOUT) connect(button, &QPushButton::clicked, this, &CBreliaRefactorDlg::OnAbout);
        if (t.id == IDC_HELP_TEXT) connect(button, &QPushButton::clicked, this, &CBreliaRefactorDlg::OnHelpText);
        break;
      }
    }
    // The template was measured for a narrower font than most desktops have:
    // a label, radio or check box is widened to its text, never cut short.
    // Value labels make room for two digits.
    if (t.kind == K::Label || t.kind == K::Radio || t.kind == K::CheckBox) {
      const QFontMetrics metrics(widget->font());
      // A radio button or check box needs its size hint, which includes the indicator; a label
      // needs only its text.
      int needed = t.kind == K::Label ? metrics.horizontalAdvance(text) : widget->sizeHint().width();
      if (is_value_label(t.id)) needed = metrics.horizontalAdvance(QStringLiteral("10"));
      where.setWidth(std::max(where.width(), needed));
    }
    widget->setGeometry(where);
    // Controls with IDC_STATIC are not recorded, so control() cannot find them and Sync leaves
    // them alone.
    if (t.id != IDC_STATIC) {
      widget->setObjectName(QString::number(t.id));
      controls_[t.id] = widget;
    }
  }
}

// Needs the final control geometry, including widened labels: a control at x 100, 50 wide, with dx
// 4 puts its icon at x 154. Rows without a control are skipped, so an icon's index can differ from
// its row's.
void CBreliaRefactorDlg::CreateInfoIcons() {
  std::vector<TooltipEntry> table = TooltipTable();
  LoadTooltipTexts(table, paths_.tooltips());  // a missing file leaves every tip empty
  const QPixmap icon = QIcon(QStringLiteral(":/icons/info.png")).pixmap(16, 16);
  for (const auto& row : table) {
    QWidget* target = control(row.controlId);
    if (target == nullptr) continue;
    auto* label = new QLabel(this);
    label->setGeometry(target->x() + target->width() + row.dx, target->y() + row.dy, 16, 16);
    label->setPixmap(icon);
    if (!row.text.empty()) label->setToolTip(WrapTooltip(QString::fromStdString(row.text), QToolTip::font()));
    label->show();
    infoIcons_.push_back(label);
  }
}

void CBreliaRefactorDlg::Sync() {
  for (const auto& [id, widget] : controls_) {
    const ControlState& s = model_->state(id);
    // Sliders and combo boxes also signal changes made by code. Unblocked, setting one would call
    // back into the model and into Sync in the middle of this loop.
    const QSignalBlocker block(widget);
    widget->setEnabled(s.enabled);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      // A setting the files did not give shows neither on nor off.
      check->setTristate(s.unknown);
      check->setCheckState(s.unknown ? Qt::PartiallyChecked : s.checked ? Qt::Checked : Qt::Unchecked);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && button->isCheckable()) {
      // Radio buttons end up here; push buttons are not checkable, so only their enabled state is
      // updated.
      button->setChecked(s.checked);
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
      slider->setValue(s.position);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      combo->setCurrentIndex(s.selected);
    } else if (is_value_label(id)) {
      static_cast<QLabel*>(widget)->setText(QString::fromStdString(s.text));
    }
  }
}

void CBreliaRefactorDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once; the flag is set before the message is queued, so the
  // problems are reported a single time.
  if (problemsShown_ || loadProblems_.empty()) return;
  problemsShown_ = true;
  // Once the dialog is up, so that the message has an owner on screen.
  QTimer::singleShot(0, this, [this] {
    std::string text =
        "Some settings could not be read. The dialog leaves them blank, and Launch does not change them:\n";
    for (const auto& problem : loadProblems_) text += "\n" + problem;
    prompts_->error("Settings Not Read", text);
  });
}

void CBreliaRefactorDlg::accept() {
  // For any other outcome the dialog stays open with its settings as they are.
  if (Launch(*model_, services_, *prompts_) != LaunchOutcome::Close) return;
  QDialog::accept();
  // An engine that stops at once says why in a box, not only on a terminal
  // the user may not have.
  if (!services_.watch) return;
  // Runs after QDialog::accept has hidden the window but before exec returns to its caller. An
  // empty string means there is nothing to report.
  if (const std::string failure = services_.watch(); !failure.empty()) prompts_->error("Corvane Stopped", failure);
}

// Each opening builds a new viewer, so the file is read again every time.
void CBreliaRefactorDlg::OnAbout() { AboutDlg(paths_.about(), QStringLiteral("About"), this).exec(); }

void CBreliaRefactorDlg::OnHelpText() { AboutDlg(paths_.help(), QStringLiteral("Help"), this).exec(); }

}  // namespace brelia
