// The dialing directory's dialogs: the list of BBSes (filter as you type,
// sortable columns, Connect / Add / Edit / Delete / Import) and the form of one
// BBS. Every change is saved to the directory's file at once.
#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "config/BbsDirectory.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tovrik {

// One BBS: its fields, and whether Dial calls it.
class TfrmBbsEntry : public QDialog {
  Q_OBJECT

 public:
  TfrmBbsEntry(QWidget* Parent, const TBbsEntry& Entry, bool IsDefault);

  QLineEdit* edtName;
  QLineEdit* edtAddress;
  QComboBox* cmbProtocol;  // Telnet, SSH
  QLineEdit* edtUser;
  QComboBox* cmbCharset;  // Code page 437, UTF-8
  QLineEdit* edtDownload;
  QLineEdit* edtMailRunUrl;
  QLineEdit* edtQwkId;
  QLineEdit* edtMailRunUser;
  QCheckBox* chkDefault;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  TBbsEntry Entry() const;
  bool IsDefault() const;
};

class TfrmDirectory : public QDialog {
  Q_OBJECT

 public:
  // File: the directory's file, read now and written after every change.
  TfrmDirectory(QWidget* Parent, std::filesystem::path File);

  QLineEdit* edtFilter;
  QTableWidget* lstBbs;  // Name, Address, Protocol
  QPushButton* btnConnect;
  QPushButton* btnAdd;
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QPushButton* btnImport;
  QPushButton* btnClose;

  // Connect (the button, Enter, a double-click) on a BBS: it is remembered as the
  // last connected, the dialog closes, and this runs with it.
  std::function<void(const TBbsEntry&)> OnConnect;

  const TBbsDirectory& Directory() const { return directory_; }
  // The selected BBS's name; empty when none is selected.
  QString SelectedName() const;

  void btnConnectClick();
  void btnAddClick();
  void btnEditClick();
  void btnDeleteClick();
  void btnImportClick();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Fills the list, keeps the filter, and selects the named BBS.
  void Fill(const QString& Select);
  void ApplyFilter();
  // Writes the file; false after the error box.
  bool Save();
  // The entry form until it is sound or cancelled; false when cancelled.
  bool EditEntry(TBbsEntry Entry, const QString& Replacing);

  std::filesystem::path file_;
  TBbsDirectory directory_;
};

}  // namespace tovrik
