/*
 * The label keeps the whole text, and the cut form is worked out afresh at each paint, so widening
 * the panel brings the hidden part back. A new text and a resize both decide the tooltip again.
 */
#include "app/qt/StatusPanel.h"

#include <QPainter>
#include <QStyle>

namespace tovrik {

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {}

void TStatusPanel::SetFullText(const QString& text) {
  setText(text);
  UpdateTip();
  update();
}

QString TStatusPanel::ShownText() const {
  // An indent that was never set is -1 and counts as 0; a panel narrower than its margins gives 0,
  // not a negative width.
  const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room));
}

void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

void TStatusPanel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateTip();
}

// A tooltip the program gave is kept; the whole text is the tip only while it is cut.
void TStatusPanel::UpdateTip() {
  if (!autoTip_ && !toolTip().isEmpty()) return;
  autoTip_ = Elided();
  setToolTip(autoTip_ ? text() : QString());
}

}  // namespace tovrik
