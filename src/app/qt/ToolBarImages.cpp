/*
 * Paints the open-packet icon from vector shapes; OpenPacketIcon gathers one DrawOpenPacket pixmap
 * per size into a single QIcon.
 */
#include "app/qt/ToolBarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tovrik {

namespace {

QPixmap DrawOpenPacket(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's pixels are uninitialised, so they are cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Shapes use a 24-unit grid: at size 48 the factor is 2, making the 1-unit pen 2 pixels wide.
  p.scale(size / 24.0, size / 24.0);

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
  // Painted last so that its top edge at y 11 hides the letter's bottom, which reaches y 13.
  front.moveTo(4, 11);
  front.lineTo(23, 11);
  front.lineTo(20.5, 20);
  front.lineTo(1.5, 20);
  front.closeSubpath();
  p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
  p.setBrush(QColor(0xf8, 0xd0, 0x58));
  p.drawPath(front);
  return pixmap;
}

}  // namespace

QIcon OpenPacketIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(DrawOpenPacket(size));
  return icon;
}

}  // namespace tovrik
