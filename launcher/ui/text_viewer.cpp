/*
 * Shows a text file in a fixed-size, read-only window. The constructor lays out the browser and
 * the OK button in dialog units and then loads the file, whose text passes through TextWithLinks
 * to become HTML.
 */
#include "launcher/ui/text_viewer.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>

#include <fstream>
#include <sstream>

#include "launcher/core/dialog_template.h"
#include "launcher/ui/dialog_units.h"

namespace brelia {

// Copies the text between matches and the matches themselves in turn, escaping each piece; `done`
// is the end of what has been copied. A 12-character match at 4 that ends in a full stop is cut to
// 11, so `done` becomes 15 and the stop follows as plain text.
QString TextWithLinks(const QString& text) {
  static const QRegularExpression url(QStringLiteral(R"((?:https?://|www\.)[^\s<>"]+)"));
  QString html;
  int done = 0;
  auto it = url.globalMatch(text);
  while (it.hasNext()) {
    auto match = it.next();
    QString address = match.captured();
    // Punctuation that ends a sentence is not part of the address.
    while (!address.isEmpty() && QStringLiteral(".,;:!?)'").contains(address.back())) address.chop(1);
    html += text.mid(done, match.capturedStart() - done).toHtmlEscaped();
    QString target = address.startsWith(QStringLiteral("www.")) ? QStringLiteral("http://") + address : address;
    // Both values go in with one arg call, so a percent sign and digit inside an address are not
    // taken for a placeholder.
    html += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), address.toHtmlEscaped());
    done = match.capturedStart() + address.size();
  }
  html += text.mid(done).toHtmlEscaped();
  return QStringLiteral("<div style=\"white-space: pre-wrap;\">") + html + QStringLiteral("</div>");
}

AboutDlg::AboutDlg(const std::filesystem::path& path, const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption.isEmpty() ? QStringLiteral("Dialog") : caption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Set before the units are computed, since they measure this font.
  setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
  const DialogUnits units(font());
  setFixedSize(units.x(VIEWER_WIDTH), units.y(VIEWER_HEIGHT));

  content_ = new QTextBrowser(this);
  content_->setObjectName(QStringLiteral("IDC_CONTENT"));
  content_->setGeometry(units.rect(VIEWER_CONTENT.x, VIEWER_CONTENT.y, VIEWER_CONTENT.cx, VIEWER_CONTENT.cy));
  content_->setReadOnly(true);
  content_->setOpenLinks(false);  // links are shown, never followed
  content_->setOpenExternalLinks(false);
  content_->setLineWrapMode(QTextEdit::WidgetWidth);
  content_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  ok_ = new QPushButton(QString::fromUtf8(VIEWER_OK.text), this);
  ok_->setGeometry(units.rect(VIEWER_OK.x, VIEWER_OK.y, VIEWER_OK.cx, VIEWER_OK.cy));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  LoadFileContent(path);
}

void AboutDlg::LoadFileContent(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // An empty file marks `bytes` as failed, not `in`, so it shows as an empty page instead of the
  // error.
  if (!in || in.bad()) {
    content_->setPlainText(QStringLiteral("Unable to load content from file."));
    return;
  }
  QString text = QString::fromUtf8(bytes.str().data(), static_cast<int>(bytes.str().size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  content_->setHtml(TextWithLinks(text));
}

}  // namespace brelia
