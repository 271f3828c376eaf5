// The reply editor dialog. For now an empty dialog of the right size and caption.
#pragma once

#include <QDialog>

namespace tovrik {

class TfrmEditor : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmEditor(QWidget* Parent);
};

}  // namespace tovrik
