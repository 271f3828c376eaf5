// The reply editor's text control: a plain-text editor with word wrap and a
// vertical scroll bar, grey code page 437 text in the terminal's fixed font on
// black, a thin caret that becomes a block in overwrite mode (Insert toggles), and
// auto-indent (Enter starts the new line with the leading blanks of the line it
// ends).
#pragma once

#include <QPlainTextEdit>

namespace tovrik {

class TTextEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TTextEditor(QWidget* Parent);

  // Pixels kept free right of the text, and left of it (where the margin line is).
  static constexpr int kRightMargin = 5;
  static constexpr int kLeftMargin = 0;
  // The text's colour: grey.
  static inline const QColor kTextColor{128, 128, 128};

  // Inserts Text at the caret (CR LF, CR or LF start a new paragraph) and leaves
  // the caret after it. No auto-indent: that is for typed line ends.
  void InsertEditorText(const QString& Text);
  // The whole text with its paragraphs joined by CR LF.
  QString CopyEditorText() const;
  // The characters of CopyEditorText (a character beyond the 16-bit range counts
  // once).
  qsizetype EditorTextLength() const;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  // A thin caret in insert mode, one character wide in overwrite mode.
  void UpdateCaret();
};

}  // namespace tovrik
