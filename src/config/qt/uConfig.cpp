#include "config/qt/uConfig.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "config/DownloadFolder.h"
#include "config/WorkDirectory.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/WindowFont.h"

namespace tovrik {

namespace {

// The widget's own arguments go first and the parent last, the order Qt's constructors take them
// in. The parent owns and deletes the widget, so plain pointers are enough; left and top count
// from the parent's corner.
template <class T, class... Args>
T* Make(QWidget* parent, const char* name, int left, int top, Args&&... args) {
  T* widget = new T(std::forward<Args>(args)..., parent);
  widget->setObjectName(name);
  widget->move(left, top);
  return widget;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* edit = Make<QLineEdit>(parent, name, left, top);
  edit->resize(width, height);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                        int height) {
  auto* button = Make<QPushButton>(parent, name, left, top, caption);
  button->resize(width, height);
  // Enter in an edit presses no button.
  button->setAutoDefault(false);
  return button;
}

// No layout manager sizes the controls, so without adjustSize the label would keep a default size
// that may clip its caption.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top) {
  auto* label = Make<QLabel>(parent, name, left, top, caption);
  label->adjustSize();
  return label;
}

// A folder for the user to read: the home folder written "~".
QString ShownFolder(const std::string& folder) {
  const char* home = std::getenv("HOME");
  QString shown = QString::fromStdString(folder);
  if (home && home[0] == '/') {
    const QString prefix = QString::fromLocal8Bit(home).remove(QRegularExpression("/+$")) + "/";
    if (shown.startsWith(prefix)) shown = "~/" + shown.mid(prefix.size());
  }
  return shown;
}

// A folder setting as the field shows it: empty when it names no folder.
QString FolderField(const std::string& path) {
  return IsUnsetFolder(path) ? QString() : QString::fromStdString(path);
}

// Why a BBS address the user typed cannot be dialled, or nothing when it can (a
// blank one is no address yet).
std::optional<QString> BbsAddressProblem(const QString& typed) {
  const std::string text = typed.trimmed().toStdString();
  if (text.empty() || ParseBbsAddress(text)) return std::nullopt;
  // The host alone parses: the port after it is what is wrong.
  const size_t colon = text.rfind(':');
  const bool portPart = colon != std::string::npos &&
                        (text[0] == '[' ? colon == text.find(']') + 1 : text.find(':') == colon);
  if (portPart && ParseBbsAddress(text.substr(0, colon)))
    return QString("The port of the BBS address \"%1\" must be a number from 1 to 65535.").arg(typed.trimmed());
  return QString("\"%1\" is not a BBS address: enter a host name or address, optionally followed by :port.")
      .arg(typed.trimmed());
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, int left, int top) {
  auto* box = Make<QCheckBox>(parent, name, left, top, caption);
  box->adjustSize();
  return box;
}

}  // namespace

TfrmConfig::TfrmConfig(QWidget* parent, TConfigurationSource configuration, QString programFolder)
    : QDialog(parent), Configuration_(std::move(configuration)), ProgramFolder_(std::move(programFolder)) {
  setObjectName("frmConfig");
  setWindowTitle("Tovrik - Configuration");
  setFont(WindowFont());
  // The outer size is 548 x 266; this is its client area.
  setFixedSize(540, 232);

  ConfigPages = Make<QTabWidget>(this, "ConfigPages", 0, 0);
  ConfigPages->resize(505, 161);

  auto page = [this](const char* name, const QString& caption) {
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    ConfigPages->addTab(sheet, caption);
    return sheet;
  };
  TabSheet1 = page("TabSheet1", "File Paths");
  StaticText1 = MakeLabel(TabSheet1, "StaticText1", "Download Directory", 0, 4);
  editDownload = MakeEdit(TabSheet1, "editDownload", 120, 0, 281, 21);
  btnBrDownload = MakeButton(TabSheet1, "btnBrDownload", "Browse", 408, 0, 89, 21);
  StaticText2 = MakeLabel(TabSheet1, "StaticText2", "Work Directory", 0, 28);
  editWork = MakeEdit(TabSheet1, "editWork", 120, 24, 281, 21);
  btnWorkBrowse = MakeButton(TabSheet1, "btnWorkBrowse", "Browse", 408, 24, 89, 21);

  TabSheet2 = page("TabSheet2", "User Information");
  Label1 = MakeLabel(TabSheet2, "Label1", "Handle", 4, 8);
  edtHandle = MakeEdit(TabSheet2, "edtHandle", 52, 4, 117, 21);
  Label2 = MakeLabel(TabSheet2, "Label2", "Real Name", 0, 36);
  edtRealName = MakeEdit(TabSheet2, "edtRealName", 64, 32, 161, 21);

  TabSheet3 = page("TabSheet3", "Options");
  chkMsgAttr = MakeCheckBox(TabSheet3, "chkMsgAttr", "View Message Attributes", 0, 0);
  CheckBox1 = MakeCheckBox(TabSheet3, "CheckBox1", "Clear Work Directory on Exit", 0, 20);
  CheckBox1->setToolTip(
      "When selected, Tovrik will erase the contents of the work directory when you close the program.");
  chkQuote = MakeCheckBox(TabSheet3, "chkQuote", "Quote the Message Answered", 0, 40);

  TabSheet4 = page("TabSheet4", "Connection");
  lblBbsHost = MakeLabel(TabSheet4, "lblBbsHost", "BBS Address", 0, 4);
  edtBbsHost = MakeEdit(TabSheet4, "edtBbsHost", 120, 0, 281, 21);
  edtBbsHost->setToolTip("Host name or address of the BBS, optionally followed by :port (23 when left out)");

  btnSave = MakeButton(this, "btnSave", "&Save", 388, 200, 61, 21);
  btnCancel = MakeButton(this, "btnCancel", "&Cancel", 452, 200, 57, 21);
  built_ = true;
  FitToFont();

  connect(btnSave, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { RunHandler([this] { btnCancelClick(); }); });
  connect(btnBrDownload, &QPushButton::clicked, this, [this] { RunHandler([this] { btnBrDownloadClick(); }); });
  connect(btnWorkBrowse, &QPushButton::clicked, this, [this] { RunHandler([this] { btnWorkBrowseClick(); }); });
}

void TfrmConfig::FitToFont() {
  // The design's places, kept where the font lets them be: a label longer than
  // the room before its field moves the field (and the fields aligned with it,
  // and the button after it) to the right, and the dialog grows by as much.
  constexpr int kLabelGap = 4, kButtonGap = 7, kButtonPadding = 12;
  struct TRow {
    QLabel* Label;
    QLineEdit* Field;
    QPushButton* Button;  // or null
    int FieldLeft;        // the design's
    int Column;           // rows of one column keep their fields aligned
  } rows[] = {
      {StaticText1, editDownload, btnBrDownload, 120, 0}, {StaticText2, editWork, btnWorkBrowse, 120, 0},
      {Label1, edtHandle, nullptr, 52, 1},               {Label2, edtRealName, nullptr, 64, 2},
      {lblBbsHost, edtBbsHost, nullptr, 120, 3},
  };
  auto fitButton = [&](QPushButton* button, int designWidth) {
    const int text = button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&'));
    button->resize(std::max(designWidth, text + kButtonPadding), button->height());
  };
  int columnLeft[4] = {0, 0, 0, 0};
  for (const TRow& row : rows) {
    row.Label->adjustSize();
    columnLeft[row.Column] =
        std::max({columnLeft[row.Column], row.FieldLeft, row.Label->geometry().right() + 1 + kLabelGap});
  }
  int contentRight = 0;
  for (const TRow& row : rows) {
    row.Field->move(columnLeft[row.Column], row.Field->y());
    contentRight = std::max(contentRight, row.Field->geometry().right());
    if (row.Button) {
      fitButton(row.Button, 89);
      row.Button->move(row.Field->geometry().right() + 1 + kButtonGap, row.Button->y());
      contentRight = std::max(contentRight, row.Button->geometry().right());
    }
  }
  for (QCheckBox* box : {chkMsgAttr, CheckBox1, chkQuote}) {
    box->adjustSize();
    contentRight = std::max(contentRight, box->geometry().right());
  }
  // The pages are 505 wide with 8 to spare after the Browse buttons.
  const int pagesWidth = std::max(505, contentRight + 1 + 8);
  ConfigPages->resize(pagesWidth, ConfigPages->height());
  const int width = std::max(540, pagesWidth + 35);
  setFixedSize(width, 232);
  fitButton(btnSave, 61);
  fitButton(btnCancel, 57);
  // The buttons keep their distance from the right edge: Cancel ends 31 before it.
  btnCancel->move(width - 31 - btnCancel->width(), btnCancel->y());
  btnSave->move(btnCancel->x() - 3 - btnSave->width(), btnSave->y());
}

void TfrmConfig::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::FontChange && built_) FitToFont();
}

void TfrmConfig::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunHandler([this] { FormActivate(); });
}

void TfrmConfig::FormActivate() {
  const TConfiguration& c = Configuration_();
  edtHandle->setText(QString::fromStdString(c.UserHandle));
  edtRealName->setText(QString::fromStdString(c.UserRealName));
  editDownload->setText(FolderField(c.DownloadPath));
  editWork->setText(FolderField(c.WorkPath));
  // What an empty field means.
  const char* home = std::getenv("HOME");
  editDownload->setPlaceholderText(
      "Empty: your download folder, " +
      ShownFolder(ResolveDownloadFolder("", std::getenv("XDG_CONFIG_HOME"), home).string()));
  editWork->setPlaceholderText("Empty: your data folder for packets, " +
                               ShownFolder(ResolveWorkFolder("", std::getenv("XDG_DATA_HOME"), home)));
  chkMsgAttr->setChecked(c.ViewAttr);
  CheckBox1->setChecked(c.ClearWork);
  chkQuote->setChecked(c.QuoteReplies);
  edtBbsHost->setText(QString::fromStdString(c.BbsHost));
  ConfigPages->setCurrentIndex(0);
}

void TfrmConfig::btnSaveClick() {
  // An address that cannot be dialled is refused before anything is copied; the
  // dialog stays open at its field.
  if (const auto problem = BbsAddressProblem(edtBbsHost->text())) {
    ShowMessage(*problem, this);
    ConfigPages->setCurrentWidget(TabSheet4);
    edtBbsHost->setFocus(Qt::OtherFocusReason);
    edtBbsHost->selectAll();
    return;
  }
  TConfiguration& c = Configuration_();
  c.UserHandle = edtHandle->text().toStdString();
  c.UserRealName = edtRealName->text().toStdString();
  // Paths are kept as typed; the next load adds the trailing separator. An empty
  // one stays empty (the save writes a root folder empty too).
  c.DownloadPath = CutToShortString(editDownload->text().toStdString());
  c.WorkPath = CutToShortString(editWork->text().toStdString());
  c.ViewAttr = chkMsgAttr->isChecked();
  c.ClearWork = CheckBox1->isChecked();
  c.QuoteReplies = chkQuote->isChecked();
  c.BbsHost = edtBbsHost->text().toStdString();
  // The handle is kept as typed; the reply's From field takes what fits.
  const QList<uint> handle = edtHandle->text().toUcs4();
  if (handle.size() > static_cast<qsizetype>(kReplyHandleLength)) {
    const QString kept = QString::fromUcs4(reinterpret_cast<const char32_t*>(handle.constData()),
                                           static_cast<qsizetype>(kReplyHandleLength));
    ShowMessage(QString("The handle is %1 characters long, but the From field of a reply holds %2: "
                        "replies will carry only \"%3\".")
                    .arg(handle.size())
                    .arg(kReplyHandleLength)
                    .arg(kept),
                this);
  }
  // The save shows its own reason for a failure first.
  const bool saved = c.SaveConfiguration();
  ShowMessage(saved ? "Saved!" : "Save Failed!", this);
  done(saved ? mrOk : mrAbort);
}

void TfrmConfig::btnCancelClick() { done(mrCancel); }

// btnCancelClick ends the dialog through done; calling reject there would come straight back here.
void TfrmConfig::reject() { btnCancelClick(); }

void TfrmConfig::Browse(QLineEdit* edit, const QString& caption) {
  // The chooser starts in the folder typed in the edit when there is one, else in
  // the program's folder. A blank path loads as "/", which is no folder typed.
  const QString typed = edit->text();
  const bool folderTyped = typed.contains(QRegularExpression("[^/]")) && QFileInfo(typed).isDir();
  // When no folder comes back, the typed text stays as it is.
  if (auto folder = Dialogs().ChooseFolder(this, caption, folderTyped ? typed : ProgramFolder_))
    edit->setText(*folder);
}

void TfrmConfig::btnBrDownloadClick() { Browse(editDownload, "Download Directory"); }

void TfrmConfig::btnWorkBrowseClick() { Browse(editWork, "Work Directory"); }

}  // namespace tovrik
