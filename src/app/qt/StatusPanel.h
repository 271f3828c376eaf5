// A status-bar panel that shares the bar's width with the others: a text that
// does not fit is shown cut with an ellipsis, and then the whole text is the
// panel's tooltip. text() stays the whole text.
#pragma once

#include <QLabel>

namespace tovrik {

class TStatusPanel final : public QLabel {
 public:
  explicit TStatusPanel(QWidget* parent = nullptr);

  void SetFullText(const QString& text);
  // The text as it is shown now (cut when it does not fit).
  QString ShownText() const;
  bool Elided() const { return ShownText() != text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateTip();
  bool autoTip_ = false;  // the tooltip is the whole text because it is cut
};

}  // namespace tovrik
