/*
 * Builds the tool bar icons from vector shapes. Each public function hands its paint function to
 * Drawn, which runs it once per pixel size, so a paint function knows only the 24 x 24 grid and
 * must set its own pens and brushes.
 */
#include "app/qt/ToolBarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tovrik {

namespace {

// The image at the usual sizes, painted on a 24 x 24 grid.
QIcon Drawn(void (*paint)(QPainter&)) {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Pens scale with the shapes: a width of 1 is 2 pixels in the 48-pixel image and about 0.67 in
    // the 16-pixel one.
    p.scale(size / 24.0, size / 24.0);
    paint(p);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Painted from back to front: the folder's front starts at y = 11 and hides the last two units of
// the letter, which reaches y = 13.
void PaintOpenPacket(QPainter& p) {
  // The folder's back with its tab.
  QPainterPath back;
  back.moveTo(1.5, 5);
  back.lineTo(8, 5);
  back.lineTo(10, 7);
  back.lineTo(20.5, 7);
  back.lineTo(20.5, 20);
  back.lineTo(1.5, 20);
  back.closeSubpath();
  p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
  p.setBrush(QColor(0xe8, 0xb0, 0x30));
  p.drawPath(back);

  // The letter standing in the folder.
  QRectF letter(5, 3, 14, 10);
  p.setPen(QPen(QColor(0x30, 0x30, 0x50), 1));
  p.setBrush(Qt::white);
  p.drawRect(letter);
  p.drawLine(QPointF(5, 3), QPointF(12, 9));
  p.drawLine(QPointF(19, 3), QPointF(12, 9));

  // The folder's front, tilted open.
  QPainterPath front;
  front.moveTo(4, 11);
  front.lineTo(23, 11);
  front.lineTo(20.5, 20);
  front.lineTo(1.5, 20);
  front.closeSubpath();
  p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
  p.setBrush(QColor(0xf8, 0xd0, 0x58));
  p.drawPath(front);
}

// The arrow comes last because its tip, at y = 12, overlaps the letter's top edge at 10.5.
void PaintGetMail(QPainter& p) {
  // The letter.
  p.setPen(QPen(QColor(0x30, 0x30, 0x50), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(2.5, 10.5, 19, 12));
  p.drawLine(QPointF(2.5, 10.5), QPointF(12, 17));
  p.drawLine(QPointF(21.5, 10.5), QPointF(12, 17));

  // The arrow above it.
  QPainterPath arrow;
  arrow.moveTo(9.5, 1);
  arrow.lineTo(14.5, 1);
  arrow.lineTo(14.5, 6);
  arrow.lineTo(18, 6);
  arrow.lineTo(12, 12);
  arrow.lineTo(6, 6);
  arrow.lineTo(9.5, 6);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0x00, 0x50, 0x20), 1));
  p.setBrush(QColor(0x30, 0xa0, 0x50));
  p.drawPath(arrow);
}

}  // namespace

QIcon GetMailIcon() { return Drawn(PaintGetMail); }

QIcon OpenPacketIcon() { return Drawn(PaintOpenPacket); }

}  // namespace tovrik
