/*
 * Drives two dialogs over one in-memory TBbsDirectory: a table of its entries and a form for a
 * single entry. The table is only a view. Handlers take the selected name, look the entry up in
 * directory_, change it there, save it, and have Fill rebuild the rows. Changes by add, edit,
 * delete and import first copy directory_, so that a failed save can put the old state back.
 * Connecting closes the dialog before the chosen entry is handed to OnConnect.
 */
#include "config/qt/BbsDirectoryDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "config/IniFile.h"
#include "platform/qt/Dialogs.h"

namespace tovrik {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Surrounding blanks are dropped from each text field, so a field holding only spaces counts as
// empty.
std::string S(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

QLineEdit* Field(QWidget* parent, const char* name, const QString& text, const QString& placeholder = {}) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  e->setPlaceholderText(placeholder);
  return e;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one of them. Enter is handled in eventFilter instead.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// ---- one BBS --------------------------------------------------------------------

TfrmBbsEntry::TfrmBbsEntry(QWidget* Parent, const TBbsEntry& e, bool IsDefault) : QDialog(Parent) {
  setObjectName("frmBbsEntry");
  // An empty name marks a new entry, which is how btnAddClick opens the form.
  setWindowTitle(e.Name.empty() ? tr("Add BBS") : tr("Edit BBS"));
  edtName = Field(this, "edtName", Q(e.Name));
  edtAddress = Field(this, "edtAddress", Q(e.Address), tr("host or host:port"));
  cmbProtocol = new QComboBox(this);
  cmbProtocol->setObjectName("cmbProtocol");
  cmbProtocol->addItems({tr("Telnet"), tr("SSH")});
  // The index follows the order of addItems above: 0 is Telnet, 1 is SSH. Entry() reads it back by
  // the same numbers, so a reordered or longer list must be changed in both places. The character
  // set box below works the same way.
  cmbProtocol->setCurrentIndex(e.Protocol == TBbsProtocol::Ssh ? 1 : 0);
  edtUser = Field(this, "edtUser", Q(e.User), tr("SSH: your system user name when empty"));
  cmbCharset = new QComboBox(this);
  cmbCharset->setObjectName("cmbCharset");
  cmbCharset->addItems({tr("Code page 437"), tr("UTF-8")});
  cmbCharset->setCurrentIndex(e.Charset == TBbsCharset::Utf8 ? 1 : 0);
  edtDownload = Field(this, "edtDownload", Q(e.DownloadPath), tr("the Download Directory when empty"));
  edtMailRunUrl = Field(this, "edtMailRunUrl", Q(e.MailRunUrl), tr("ftp://... or https://..., for Get Mail"));
  edtQwkId = Field(this, "edtQwkId", Q(e.QwkId));
  edtMailRunUser = Field(this, "edtMailRunUser", Q(e.MailRunUser));
  chkDefault = new QCheckBox(tr("&Dial calls this BBS"), this);
  chkDefault->setObjectName("chkDefault");
  chkDefault->setChecked(IsDefault);

  auto* form = new QFormLayout;
  form->addRow(tr("&Name:"), edtName);
  form->addRow(tr("&Address:"), edtAddress);
  form->addRow(tr("&Protocol:"), cmbProtocol);
  form->addRow(tr("&User:"), edtUser);
  form->addRow(tr("&Characters:"), cmbCharset);
  form->addRow(tr("Download &folder:"), edtDownload);
  form->addRow(tr("&Mail run address:"), edtMailRunUrl);
  form->addRow(tr("&QWK ID:"), edtQwkId);
  form->addRow(tr("Mail run u&ser:"), edtMailRunUser);
  form->addRow(QString(), chkDefault);
  btnOk = new QPushButton(tr("OK"), this);
  btnOk->setObjectName("btnOk");
  // Enter in a field of this form accepts it; the entry is checked afterwards, in
  // TfrmDirectory::EditEntry.
  btnOk->setDefault(true);
  btnCancel = new QPushButton(tr("Cancel"), this);
  btnCancel->setObjectName("btnCancel");
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

TBbsEntry TfrmBbsEntry::Entry() const {
  // Built from scratch rather than from the entry the form was opened with. A field added to
  // TBbsEntry needs a control and a line here, or editing a BBS would reset it to its default.
  TBbsEntry e;
  e.Name = S(edtName);
  e.Address = S(edtAddress);
  e.Protocol = cmbProtocol->currentIndex() == 1 ? TBbsProtocol::Ssh : TBbsProtocol::Telnet;
  e.User = S(edtUser);
  e.Charset = cmbCharset->currentIndex() == 1 ? TBbsCharset::Utf8 : TBbsCharset::Cp437;
  e.DownloadPath = S(edtDownload);
  e.MailRunUrl = S(edtMailRunUrl);
  e.QwkId = S(edtQwkId);
  e.MailRunUser = S(edtMailRunUser);
  return e;
}

bool TfrmBbsEntry::IsDefault() const { return chkDefault->isChecked(); }

// ---- the list ---------------------------------------------------------------------

TfrmDirectory::TfrmDirectory(QWidget* Parent, std::filesystem::path File) : QDialog(Parent), file_(std::move(File)) {
  setObjectName("frmDirectory");
  setWindowTitle(tr("Dialing Directory"));
  edtFilter = Field(this, "edtFilter", {}, tr("Filter"));
  lstBbs = new QTableWidget(0, 3, this);
  lstBbs->setObjectName("lstBbs");
  lstBbs->setHorizontalHeaderLabels({tr("Name"), tr("Address"), tr("Protocol")});
  lstBbs->setSelectionBehavior(QAbstractItemView::SelectRows);
  lstBbs->setSelectionMode(QAbstractItemView::SingleSelection);
  lstBbs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lstBbs->setSortingEnabled(true);
  lstBbs->verticalHeader()->hide();
  lstBbs->horizontalHeader()->setStretchLastSection(true);
  btnConnect = Button(this, "btnConnect", tr("&Connect"));
  btnAdd = Button(this, "btnAdd", tr("&Add..."));
  btnEdit = Button(this, "btnEdit", tr("&Edit..."));
  btnDelete = Button(this, "btnDelete", tr("&Delete"));
  btnImport = Button(this, "btnImport", tr("&Import..."));
  btnClose = Button(this, "btnClose", tr("Close"));

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {btnConnect, btnAdd, btnEdit, btnDelete, btnImport}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  auto* row = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(edtFilter);
  left->addWidget(lstBbs);
  row->addLayout(left, 1);
  row->addLayout(buttons);
  setLayout(row);
  resize(560, 380);

  // The click goes through RunHandler, as do the other handlers that act on the directory.
  connect(btnConnect, &QPushButton::clicked, this, [this] { RunHandler([this] { btnConnectClick(); }); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { RunHandler([this] { btnAddClick(); }); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { RunHandler([this] { btnEditClick(); }); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { RunHandler([this] { btnDeleteClick(); }); });
  connect(btnImport, &QPushButton::clicked, this, [this] { RunHandler([this] { btnImportClick(); }); });
  // Closing has nothing to save, since each change has already been written when it was made.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(edtFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(lstBbs, &QTableWidget::cellDoubleClicked, this, [this] { RunHandler([this] { btnConnectClick(); }); });
  // The filter field and the list share one event filter, so Enter connects from either of them.
  edtFilter->installEventFilter(this);
  lstBbs->installEventFilter(this);

  try {
    directory_ = TBbsDirectory::Load(file_);
  } catch (const EIniFileError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), this);
  }
  Fill(Q(directory_.LastConnectedName));
}

QString TfrmDirectory::SelectedName() const {
  const int row = lstBbs->currentRow();
  // A row hidden by the filter counts as not selected, so the buttons cannot act on a BBS the user
  // does not see.
  if (row < 0 || lstBbs->isRowHidden(row) || !lstBbs->item(row, 0)) return {};
  return lstBbs->item(row, 0)->text();
}

void TfrmDirectory::Fill(const QString& Select) {
  // Sorting must be off while cells are set. With it on, setting the cell of the sorted column can
  // move the row at once, and the remaining cells of that entry would land in another row.
  lstBbs->setSortingEnabled(false);
  lstBbs->setRowCount(static_cast<int>(directory_.Entries.size()));
  for (int r = 0; r < lstBbs->rowCount(); ++r) {
    const TBbsEntry& e = directory_.Entries[static_cast<size_t>(r)];
    const QString cells[] = {Q(e.Name), Q(e.Address), e.Protocol == TBbsProtocol::Ssh ? tr("SSH") : tr("Telnet")};
    // The table owns its items and deletes the ones these replace.
    for (int c = 0; c < 3; ++c) lstBbs->setItem(r, c, new QTableWidgetItem(cells[c]));
  }
  // Turning sorting on reorders the rows, so from here row r no longer matches Entries[r]. That is
  // why entries are found by name and not by row number.
  lstBbs->setSortingEnabled(true);
  // Runs before the search below, which skips hidden rows. When Select is empty or matches no
  // visible row, the selection made by ApplyFilter stands.
  ApplyFilter();
  for (int r = 0; r < lstBbs->rowCount(); ++r) {
    if (!lstBbs->isRowHidden(r) && lstBbs->item(r, 0)->text().compare(Select, Qt::CaseInsensitive) == 0) {
      lstBbs->setCurrentCell(r, 0);
      return;
    }
  }
}

void TfrmDirectory::ApplyFilter() {
  const QString filter = edtFilter->text().trimmed();
  // With rows "Alpha" and "Beta", the first one current, and the filter "bet" found in no address,
  // row 0 is hidden, firstShown becomes 1 and currentShown stays false, so the selection moves to
  // row 1. A current row that still matches keeps the selection.
  int firstShown = -1;
  bool currentShown = false;
  for (int r = 0; r < lstBbs->rowCount(); ++r) {
    const bool shown = filter.isEmpty() || lstBbs->item(r, 0)->text().contains(filter, Qt::CaseInsensitive) ||
                       lstBbs->item(r, 1)->text().contains(filter, Qt::CaseInsensitive);
    lstBbs->setRowHidden(r, !shown);
    if (shown && firstShown < 0) firstShown = r;
    if (shown && r == lstBbs->currentRow()) currentShown = true;
  }
  // The selection follows the filter, so that Enter connects to what is shown.
  if (!currentShown) {
    if (firstShown >= 0) {
      lstBbs->setCurrentCell(firstShown, 0);
    } else {
      // No row matches, so the selection is cleared and SelectedName returns an empty name.
      lstBbs->setCurrentCell(-1, -1);
    }
  }
}

bool TfrmDirectory::Save() {
  try {
    directory_.Save(file_);
    return true;
  } catch (const EIniFileError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), this);
    return false;
  }
}

bool TfrmDirectory::EditEntry(TBbsEntry Entry, const QString& Replacing) {
  // The check for an empty Replacing matters: for a new BBS with no default set, two empty names
  // would compare equal and the box would start ticked.
  const bool wasDefault = !Replacing.isEmpty() && Replacing.compare(Q(directory_.DefaultName), Qt::CaseInsensitive) == 0;
  for (;;) {
    TfrmBbsEntry form(this, Entry, wasDefault);
    if (Dialogs().ShowModal(form) != QDialog::Accepted) return false;
    // Kept outside the form, which is destroyed at the end of each pass, so the next pass can open
    // with the typed values.
    Entry = form.Entry();
    // Taken before Put, so that restoring it undoes both the entry and the change of default
    // below.
    const TBbsDirectory before = directory_;
    try {
      // The old name tells Put which entry is being replaced, even when the user has typed a new
      // one; it is empty for an added BBS.
      directory_.Put(Entry, Replacing.toStdString());
    } catch (const std::invalid_argument& e) {
      Dialogs().MessageBox(this, QString::fromStdString(e.what()), windowTitle(), QMessageBox::Warning);
      continue;  // the form again, with what was typed
    }
    if (form.IsDefault()) {
      directory_.DefaultName = Entry.Name;
    } else if (Q(directory_.DefaultName).compare(Q(Entry.Name), Qt::CaseInsensitive) == 0) {
      directory_.DefaultName.clear();
    }
    if (!Save()) {
      // The table has not been refilled yet, so restoring the directory is enough to make the two
      // agree again.
      directory_ = before;
      return false;
    }
    Fill(Q(Entry.Name));
    return true;
  }
}

void TfrmDirectory::btnAddClick() { EditEntry({}, {}); }

void TfrmDirectory::btnEditClick() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  EditEntry(*directory_.Find(name.toStdString()), name);
}

void TfrmDirectory::btnDeleteClick() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  // No is the default button, so a stray Enter does not delete.
  if (Dialogs().MessageBox(this, tr("Delete the BBS \"%1\" from the directory?").arg(name), windowTitle(),
                           QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
    return;
  const TBbsDirectory before = directory_;
  directory_.Remove(name.toStdString());
  if (!Save()) directory_ = before;
  // Runs after a failed save too, and then shows the restored entries. The empty name leaves the
  // choice of row to ApplyFilter.
  Fill({});
}

void TfrmDirectory::btnImportClick() {
  const auto chosen = Dialogs().ChooseOpenFile(this, tr("Import BBS List"), {}, tr("Text files (*.txt *.lst);;All files (*)"));
  if (!chosen) return;
  QFile in(*chosen);
  if (!in.open(QIODevice::ReadOnly)) {
    ShowErrorBox(tr("Cannot read %1: %2").arg(*chosen, in.errorString()), this);
    return;
  }
  // The bytes are passed on undecoded. Import gets a view into this array, so the array must live
  // until the call returns.
  const QByteArray text = in.readAll();
  const TBbsDirectory before = directory_;
  const TBbsImport result = directory_.Import(std::string_view(text.constData(), static_cast<size_t>(text.size())));
  // With nothing added the file is not written, but the summary with its problems is still shown.
  // A failed save drops the whole import and skips the summary, as Save has already shown its
  // error.
  if (result.Added > 0 && !Save()) {
    directory_ = before;
    return;
  }
  Fill({});
  QString summary = tr("%n BBS(es) imported.", nullptr, result.Added);
  for (const std::string& p : result.Problems) summary += "\n" + Q(p);
  Dialogs().MessageBox(this, summary, windowTitle(),
                       result.Problems.empty() ? QMessageBox::Information : QMessageBox::Warning);
}

void TfrmDirectory::btnConnectClick() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  // A copy, so that the entry handed to OnConnect does not depend on directory_.
  const TBbsEntry entry = *directory_.Find(name.toStdString());
  directory_.LastConnectedName = entry.Name;
  // The result is not checked: only the remembered name is at stake, so a failed save shows its
  // error and the connection goes ahead.
  Save();
  accept();
  // Runs after accept(), so the dialog is already hidden when the callback starts. An unset
  // OnConnect is skipped, because calling an empty std::function throws.
  if (OnConnect) OnConnect(entry);
}

bool TfrmDirectory::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      RunHandler([this] { btnConnectClick(); });
      // Returning true stops the key here, so neither the widget nor the dialog handles Enter a
      // second time.
      return true;
    }
    // Up and down in the filter move through the list.
    if (Watched == edtFilter && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      // The list has this same event filter, so the key comes back here with Watched set to
      // lstBbs. It then fails the test above and reaches the list, which moves its current row
      // while the focus stays in the filter.
      QCoreApplication::sendEvent(lstBbs, Event);
      return true;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

}  // namespace tovrik
