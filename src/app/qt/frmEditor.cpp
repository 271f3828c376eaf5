#include "app/qt/frmEditor.h"

#include "platform/qt/WindowFont.h"

namespace tovrik {

TfrmEditor::TfrmEditor(QWidget* parent) : QDialog(parent) {
  setObjectName("frmEditor");
  setWindowTitle("Tovrik - Message Editor");
  setFont(WindowFont());
  setFixedSize(633, 583);
}

}  // namespace tovrik
