// The reply editor's text control: keys typed into it, and its three operations.
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "qwk/qt/TextEditor.h"

namespace tovrik {
namespace {

struct Shown {
  TTextEditor editor{nullptr};
  Shown() {
    editor.resize(633, 449);
    editor.show();
    editor.setFocus();
  }
  std::string Text() const { return editor.CopyEditorText().toStdString(); }
};

TEST(TextEditor, AutoIndentStartsANewLineWithTheBlanksOfTheLineItEnds) {
  Shown s;
  QTest::keyClicks(&s.editor, "  Two blanks");
  QTest::keyClick(&s.editor, Qt::Key_Return);
  QTest::keyClicks(&s.editor, "kept");
  QTest::keyClick(&s.editor, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(&s.editor, Qt::Key_Backspace);
  QTest::keyClick(&s.editor, Qt::Key_Backspace);
  QTest::keyClicks(&s.editor, "out");
  QTest::keyClick(&s.editor, Qt::Key_Return);
  QTest::keyClicks(&s.editor, "none");
  // Enter inside the leading blanks keeps only those before the caret.
  QTest::keyClick(&s.editor, Qt::Key_Up);
  QTest::keyClick(&s.editor, Qt::Key_Up);
  QTest::keyClick(&s.editor, Qt::Key_Home);
  QTest::keyClick(&s.editor, Qt::Key_Right);
  QTest::keyClick(&s.editor, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(s.Text(), "  Two blanks\r\n \r\n  kept\r\nout\r\nnone");
  EXPECT_EQ(s.editor.blockCount(), 5) << "Shift+Enter ends a paragraph too";
}

TEST(TextEditor, InsertTogglesOverwriteAndTheCaret) {
  Shown s;
  QTest::keyClicks(&s.editor, "abcd");
  QTest::keyClick(&s.editor, Qt::Key_Home);
  EXPECT_FALSE(s.editor.overwriteMode());
  EXPECT_EQ(s.editor.cursorWidth(), 1);
  QTest::keyClick(&s.editor, Qt::Key_Insert);
  EXPECT_TRUE(s.editor.overwriteMode());
  EXPECT_EQ(s.editor.cursorWidth(), s.editor.fontMetrics().horizontalAdvance('M'));
  EXPECT_GT(s.editor.cursorWidth(), 1);
  QTest::keyClicks(&s.editor, "XY");
  EXPECT_EQ(s.Text(), "XYcd");
  QTest::keyClick(&s.editor, Qt::Key_Insert);
  EXPECT_FALSE(s.editor.overwriteMode());
  EXPECT_EQ(s.editor.cursorWidth(), 1);
  QTest::keyClicks(&s.editor, "z");
  EXPECT_EQ(s.Text(), "XYzcd");
}

TEST(TextEditor, InsertCopyAndLength) {
  Shown s;
  QTest::keyClicks(&s.editor, "tail");
  QTest::keyClick(&s.editor, Qt::Key_Home);
  // At the caret; CR LF, CR and LF each start one paragraph; no auto-indent.
  s.editor.InsertEditorText("  one\r\n  two\rthree\n");
  EXPECT_EQ(s.editor.blockCount(), 4);
  EXPECT_EQ(s.editor.textCursor().block().text(), "tail");
  EXPECT_EQ(s.editor.textCursor().positionInBlock(), 0);
  EXPECT_EQ(s.Text(), "  one\r\n  two\r\nthree\r\ntail");
  EXPECT_EQ(s.editor.EditorTextLength(), 25);

  // A no-break space stays one (code page 437 has it), a character beyond 16 bits
  // counts once, and a line break inside a paragraph ends a line.
  s.editor.setPlainText(QString::fromUtf8("a\u00A0b\U0001F600") + QChar(QChar::LineSeparator) + "c");
  EXPECT_EQ(s.Text(), "a\u00A0b\U0001F600\r\nc");
  EXPECT_EQ(s.editor.EditorTextLength(), 7);
  s.editor.clear();
  EXPECT_EQ(s.editor.EditorTextLength(), 0);
}

TEST(TextEditor, Look) {
  Shown s;
  EXPECT_EQ(s.editor.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(s.editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(s.editor.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(s.editor.palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(s.editor.palette().color(QPalette::Text), QColor(128, 128, 128));
  EXPECT_TRUE(s.editor.font().fixedPitch());
  EXPECT_EQ(s.editor.viewport()->geometry().right(),
            s.editor.width() - s.editor.frameWidth() - s.editor.verticalScrollBar()->width() -
                TTextEditor::kRightMargin - 1);
  // A long line wraps instead of scrolling sideways.
  s.editor.setPlainText(QString(300, 'w'));
  EXPECT_GT(s.editor.document()->firstBlock().layout()->lineCount(), 1);
}

}  // namespace
}  // namespace tovrik
