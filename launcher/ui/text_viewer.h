#pragma once
// The read-only text viewer that "About" and "?" open: the file's text,
// wrapped, with web addresses shown as links that open nothing.

#include <QDialog>
#include <QString>

#include <filesystem>
#include <string>

class QTextBrowser;
class QPushButton;

namespace brelia {

// The HTML the viewer shows for plain `text`: escaped, line breaks kept, and
// every web address (http://, https://, www.) turned into a link.
QString TextWithLinks(const QString& text);

class AboutDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads `path` (UTF-8; CR LF read as LF) now; a file that cannot be read
  // shows "Unable to load content from file.". An empty caption keeps "Dialog".
  AboutDlg(const std::filesystem::path& path, const QString& caption, QWidget* parent = nullptr);

  QTextBrowser* content() const { return content_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  void LoadFileContent(const std::filesystem::path& path);

  QTextBrowser* content_;
  QPushButton* ok_;
};

}  // namespace brelia
