/*
 * Builds the fixed-size dialog in which a reply is written and lets its caller drive it through
 * plain strings. The caller fills in the header, subject and text, then calls Execute with a save
 * callback and waits there until the dialog ends. Save runs that callback while the form is still
 * open, so it can read the subject and text back from it. Changes to either field run
 * ShowEditorStatus on the form.
 */
#include "app/qt/frmEditor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include "platform/qt/Dialogs.h"
#include "platform/qt/FormControls.h"
#include "platform/qt/WindowFont.h"
#include "qwk/qt/TextEditor.h"

namespace tovrik {

namespace {

// Widgets sit at fixed pixel positions: the text ends at 80 + 449 = 529, the buttons span 532 to
// 553 and the status bar starts at 583 - 25 = 558. Changing one height means moving the others.
constexpr int kEditorClientWidth = 633;
constexpr int kEditorClientHeight = 583;
constexpr int kEditorStatusBarHeight = 25;
constexpr int kLabelHeight = 13;

QLabel* Caption(QWidget* parent, const char* name, const char* text, int top) {
  QLabel* label = Place(new QLabel(text, parent), name, 8, top, 61, kLabelHeight);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int left) {
  QPushButton* button = Place(new QPushButton(text, parent), name, left, 532, 61, 21);
  // Enter in the subject presses no button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TfrmEditor::TfrmEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("frmEditor");
  setWindowTitle("Tovrik - Message Editor");
  setFont(WindowFont());
  setFixedSize(kEditorClientWidth, kEditorClientHeight);

  Label1 = Caption(this, "Label1", "To:", 8);
  Label2 = Caption(this, "Label2", "From:", 24);
  Label6 = Caption(this, "Label6", "Date:", 40);
  Label5 = Caption(this, "Label5", "Subject:", 60);
  lblTo = Place(new QLabel(this), "lblTo", 72, 8, 141, kLabelHeight);
  lblFrom = Place(new QLabel(this), "lblFrom", 72, 24, 141, kLabelHeight);
  lblDate = Place(new QLabel(this), "lblDate", 72, 40, 145, kLabelHeight);
  edtSubject = Place(new QLineEdit(this), "edtSubject", 72, 56, 165, 21);
  Editor = Place(new TTextEditor(this), "Editor", 0, 80, 633, 449);
  btnSave = Button(this, "btnSave", "Save", 496);
  btnAbort = Button(this, "btnAbort", "Abort", 560);

  StatusBar = Place(new QStatusBar(this), "StatusBar", 0, kEditorClientHeight - kEditorStatusBarHeight, kEditorClientWidth,
                     kEditorStatusBarHeight);
  StatusBar->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(StatusBar);
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanels[i]->setMinimumWidth(50);
    // The last panel takes the rest of the bar, so that its text fits.
    if (i < 2) StatusPanels[i]->setFixedWidth(50);
    StatusBar->addWidget(StatusPanels[i], i < 2 ? 0 : 1);
  }

  connect(btnSave, &QPushButton::clicked, this, [this] { RunHandler([this] { btnSaveClick(); }); });
  connect(btnAbort, &QPushButton::clicked, this, [this] { RunHandler([this] { btnAbortClick(); }); });
  auto status = [this] { RunHandler([this] { ShowEditorStatus(*this); }); };
  connect(Editor, &QPlainTextEdit::textChanged, this, status);
  connect(edtSubject, &QLineEdit::textChanged, this, status);
}

void TfrmEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The form is reused, so focus could still be on the button that ended the last run; typing
  // should go to the text.
  Editor->setFocus();
}

void TfrmEditor::btnSaveClick() {
  // An exception from the callback skips done, so the dialog stays open with its text. Keep done
  // last.
  if (Save_) Save_();
  done(mrOk);
}

void TfrmEditor::btnAbortClick() { done(mrAbort); }

// While the result is still the mrNone set by Execute, closing counts as mrAbort.
void TfrmEditor::FormClose() { done(result() == mrNone ? mrAbort : result()); }

// QDialog routes both Escape and the close box here; its own version would end with Rejected
// instead.
void TfrmEditor::reject() { FormClose(); }

void TfrmEditor::SetHeaderLabels(const std::string& to, const std::string& from, const std::string& date) {
  lblTo->setText(QString::fromStdString(to));
  lblFrom->setText(QString::fromStdString(from));
  lblDate->setText(QString::fromStdString(date));
}

void TfrmEditor::SetSubject(const std::string& subject) { edtSubject->setText(QString::fromStdString(subject)); }

std::string TfrmEditor::Subject() const { return edtSubject->text().toStdString(); }

void TfrmEditor::InsertEditorText(const std::string& text) { Editor->InsertEditorText(QString::fromStdString(text)); }

void TfrmEditor::ClearEditorText() { Editor->clear(); }

std::size_t TfrmEditor::EditorTextLength() const { return static_cast<std::size_t>(Editor->EditorTextLength()); }

std::string TfrmEditor::CopyEditorText() const { return Editor->CopyEditorText().toStdString(); }

void TfrmEditor::SetStatusText(int panel, const std::string& text) {
  // The panel number indexes the array directly, so it must be 0 to 2.
  StatusPanels[panel]->setText(QString::fromStdString(text));
}

bool TfrmEditor::Execute(const std::function<void()>& save) {
  Save_ = save;
  // Empties Save_ on every way out, exceptions included, so that a callback holding references to
  // the caller's locals is not kept after Execute ends.
  struct TForget {
    std::function<void()>& Save;
    ~TForget() { Save = nullptr; }
  } forget{Save_};
  // Drops an earlier run's result, which FormClose would otherwise take as already set.
  setResult(mrNone);
  CenterOn(*this, parentWidget());
  return Dialogs().ShowModal(*this) == mrOk;
}

}  // namespace tovrik
