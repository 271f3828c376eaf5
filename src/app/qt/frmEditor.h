// The reply editor dialog: the answered message's header, the reply's subject and
// text, Save and Abort. Made once at start-up; what it holds stays between uses.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "qwk/uMsgEditor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace tovrik {

class TTextEditor;

class TfrmEditor : public QDialog, public TMsgEditorForm {
  Q_OBJECT

 public:
  explicit TfrmEditor(QWidget* Parent);

  QLabel* Label1;  // "To:"
  QLabel* Label2;  // "From:"
  QLabel* Label6;  // "Date:"
  QLabel* Label5;  // "Subject:"
  QLabel* lblTo;
  QLabel* lblFrom;
  QLabel* lblDate;
  QLineEdit* edtSubject;
  TTextEditor* Editor;
  QPushButton* btnSave;
  QPushButton* btnAbort;
  QStatusBar* StatusBar;
  QLabel* StatusPanels[3];  // panel 2: the size of the text

  // Save: the reply is written first; the dialog closes with OK only when that
  // worked (a failure is shown and everything stays for another try).
  void btnSaveClick();
  void btnAbortClick();
  // Closing by any other means (the close box, Escape) is Abort, unless a result
  // has been set already.
  void FormClose();
  void reject() override;

  // TMsgEditorForm.
  void SetHeaderLabels(const std::string& To, const std::string& From, const std::string& Date) override;
  void SetSubject(const std::string& Subject) override;
  std::string Subject() const override;
  void InsertEditorText(const std::string& Text) override;
  void ClearEditorText() override;
  std::size_t EditorTextLength() const override;
  std::string CopyEditorText() const override;
  void SetStatusText(int Panel, const std::string& Text) override;
  bool Execute(const std::function<void()>& Save) override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  std::function<void()> Save_;
};

}  // namespace tovrik
