/*
 * A plain text editor in the terminal's font and on a black ground, with wrapping at the window's
 * width. Key presses come through keyPressEvent, which handles Insert and Enter itself and leaves
 * the rest to Qt. The text is taken out through CopyEditorText, on which EditorTextLength also
 * builds, so the length agrees with the copied text. Wrapped rows add no line breaks there.
 */
#include "qwk/qt/TextEditor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

#include "terminal/qt/TerminalPainter.h"

namespace tovrik {

TTextEditor::TTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setFont(TerminalFont());
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::black);
  colours.setColor(QPalette::Window, Qt::black);
  colours.setColor(QPalette::Text, kTextColor);
  setPalette(colours);
  setAutoFillBackground(true);
  setViewportMargins(kLeftMargin, 0, kRightMargin, 0);
  // The caret's width is measured in the editor's font, so this has to follow setFont.
  UpdateCaret();
}

void TTextEditor::InsertEditorText(const QString& text) {
  QTextCursor cursor = textCursor();
  cursor.insertText(text);
  setTextCursor(cursor);
}

QString TTextEditor::CopyEditorText() const {
  QString text;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin()) text += "\r\n";
    // A line break inside a paragraph (pasted) ends a line as well.
    text += block.text().replace(QChar::LineSeparator, "\r\n");
  }
  return text;
}

qsizetype TTextEditor::EditorTextLength() const {
  const QString text = CopyEditorText();
  qsizetype length = text.size();
  // A character outside the basic plane takes two QChars, and leaving out the low surrogate counts
  // it once. A line break counts as two, CR and LF: "ab", a break and one emoji are 6 QChars and
  // give 5.
  for (QChar c : text)
    if (c.isLowSurrogate()) --length;
  return length;
}

void TTextEditor::keyPressEvent(QKeyEvent* event) {
  // Shift and the keypad flag are ignored, so Shift+Enter also starts a real paragraph instead of
  // Qt's line separator.
  const auto modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (event->key() == Qt::Key_Insert && modifiers == Qt::NoModifier) {
    setOverwriteMode(!overwriteMode());
    UpdateCaret();
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
    // The new line starts with the blanks the ended line starts with (those before
    // the caret).
    QTextCursor cursor = textCursor();
    // Only blanks before the caret count: with four leading blanks and the caret after the second,
    // the new line gets two.
    const QString line = cursor.block().text().left(cursor.positionInBlock());
    qsizetype blanks = 0;
    while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t')) ++blanks;
    cursor.insertText("\n" + line.left(blanks));
    setTextCursor(cursor);
    ensureCursorVisible();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TTextEditor::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  // The left margin's line.
  QPainter painter(viewport());
  painter.setPen(QColor(64, 64, 64));
  painter.drawLine(kLeftMargin, 0, kLeftMargin, viewport()->height());
}

void TTextEditor::UpdateCaret() {
  setCursorWidth(overwriteMode() ? fontMetrics().horizontalAdvance(QChar('M')) : 1);
}

}  // namespace tovrik
