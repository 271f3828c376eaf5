// The configuration dialog: edits the user-facing settings and saves them.
#pragma once

#include <QDialog>

#include <functional>

#include "config/uConfiguration.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tovrik {

class TfrmConfig : public QDialog {
  Q_OBJECT

 public:
  // The dialog always works on the configuration object the main window holds at
  // the moment, which the main window replaces at each of its activations.
  using TConfigurationSource = std::function<TConfiguration&()>;

  // ProgramFolder: where the folder choosers start.
  TfrmConfig(QWidget* Parent, TConfigurationSource Configuration, QString ProgramFolder);

  QTabWidget* ConfigPages;
  QWidget* TabSheet1;  // "File Paths"
  QLabel* StaticText1;
  QLineEdit* editDownload;
  QPushButton* btnBrDownload;
  QLabel* StaticText2;
  QLineEdit* editWork;
  QPushButton* btnWorkBrowse;
  QWidget* TabSheet2;  // "User Information"
  QLabel* Label1;
  QLineEdit* edtHandle;
  QLabel* Label2;
  QLineEdit* edtRealName;
  QWidget* TabSheet3;  // "Options"
  QCheckBox* chkMsgAttr;
  QCheckBox* CheckBox1;  // "Clear Work Directory on Exit": ClearWork
  QCheckBox* chkQuote;   // "Quote the Message Answered": QuoteReplies
  QWidget* TabSheet4;    // "Connection"
  QLabel* lblBbsHost;
  QLineEdit* edtBbsHost;
  QPushButton* btnSave;
  QPushButton* btnCancel;

  // Fills the controls from the configuration and shows the first page; a folder
  // setting that names no folder shows empty, with what empty means as the
  // field's placeholder. Runs each
  // time the dialog is shown, so that text typed while the dialog stays open
  // survives switching to the main window and back.
  void FormActivate();
  // Copies the controls into the configuration and saves it: "Saved!" and OK, or
  // "Save Failed!" and Abort; the dialog closes either way. A handle longer than
  // a reply's From field first gets a note that replies carry only its start. A
  // BBS address that cannot be dialled (a port above 65535) is refused first
  // with a message, the dialog staying open with that field focused.
  void btnSaveClick();
  // Closes without copying anything (Cancel).
  void btnCancelClick();
  void btnBrDownloadClick();
  void btnWorkBrowseClick();

  // The close box and Escape end the dialog as Cancel does.
  void reject() override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  // Moves fields right of labels that the font makes longer than the design's
  // room for them, and widens the dialog to hold them.
  void FitToFont();
  void Browse(QLineEdit* Edit, const QString& Caption);

  TConfigurationSource Configuration_;
  QString ProgramFolder_;
  bool built_ = false;  // the controls exist (a font change during construction comes first)
};

}  // namespace tovrik
