/*
 * Searches the message store as the user types and previews the selected hit with its matches
 * marked. A change of query or scope runs Refresh, which asks the two callbacks for the current
 * store and context, fills hits_ and rebuilds the table from it. Table row n always stands for
 * hits_[n], and both the preview and the opening of a message rely on that to find the message id.
 */
#include "app/qt/frmSearch.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/qt/Dialogs.h"
#include "store/SearchText.h"

namespace tovrik {

namespace {

// The most hits one search asks for; each change of the query text searches again and refills the
// table.
constexpr int kHitLimit = 200;

// A store's date "YYYY-MM-DD hh:mm:ss" as the table shows it.
QString DateText(const std::string& written) { return QString::fromStdString(written.substr(0, 16)); }

// A UTF-8 byte offset of the text as a position in its QString.
int Position(const std::string& text, std::size_t offset) {
  // Decodes the bytes before the offset and counts the resulting UTF-16 units, which is how Qt
  // numbers positions. In "né x" the x is at byte 4, as é takes two bytes, but at position 3. An
  // offset past the end is cut to the text's size.
  return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(offset, text.size()))).size());
}

}  // namespace

TfrmSearch::TfrmSearch(QWidget* parent, std::function<TMailStore*()> store, std::function<TSearchContext()> context)
    : QDialog(parent), store_(std::move(store)), context_(std::move(context)) {
  setObjectName("frmSearch");
  setWindowTitle("Search Messages");
  resize(720, 520);

  editQuery = new QLineEdit(this);
  editQuery->setObjectName("editQuery");
  editQuery->setPlaceholderText("words, \"a phrase\", from:name, to:name, subject:word");
  cbScope = new QComboBox(this);
  cbScope->setObjectName("cbScope");
  cbScope->addItems({"This conference", "This packet", "Every packet of this BBS", "Everything stored"});
  // Set before the signals are connected below, so choosing the default scope does not start a
  // search during construction.
  cbScope->setCurrentIndex(3);
  gridHits = new QTableWidget(0, 5, this);
  gridHits->setObjectName("gridHits");
  gridHits->setHorizontalHeaderLabels({"Date", "BBS", "Conference", "From", "Subject"});
  gridHits->verticalHeader()->hide();
  gridHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridHits->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridHits->setSelectionMode(QAbstractItemView::SingleSelection);
  gridHits->horizontalHeader()->setStretchLastSection(true);
  memoPreview = new QTextEdit(this);
  memoPreview->setObjectName("memoPreview");
  memoPreview->setReadOnly(true);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("&Find:", this));
  top->addWidget(editQuery, 1);
  top->addWidget(new QLabel("&In:", this));
  top->addWidget(cbScope);
  qobject_cast<QLabel*>(top->itemAt(0)->widget())->setBuddy(editQuery);
  qobject_cast<QLabel*>(top->itemAt(2)->widget())->setBuddy(cbScope);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(gridHits, 3);
  layout->addWidget(memoPreview, 2);

  connect(editQuery, &QLineEdit::textChanged, this, [this] { RunHandler([this] { Refresh(); }); });
  connect(cbScope, &QComboBox::currentIndexChanged, this, [this] { RunHandler([this] { Refresh(); }); });
  connect(gridHits, &QTableWidget::currentCellChanged, this, [this] { RunHandler([this] { ShowPreview(); }); });
  connect(gridHits, &QTableWidget::cellDoubleClicked, this, [this] { RunHandler([this] { OpenChosen(); }); });
}

void TfrmSearch::Refresh() {
  hits_.clear();
  // Asked for anew at each search, since the store may be absent and the open packet may have
  // changed.
  TMailStore* store = store_();
  const TSearchContext where = context_();
  TSearchRequest request;
  request.Query = editQuery->text().toStdString();
  request.Limit = kHitLimit;
  request.BbsId = where.BbsId;
  request.Conference = where.Conference;
  request.PacketId = where.PacketId;
  // A scope the window cannot give (no packet open) finds nothing.
  bool possible = true;
  switch (cbScope->currentIndex()) {
    case 0:
      request.Scope = TSearchScope::Conference;
      // The conference number alone cannot show that there is none, as it is 0 by default; hence
      // the separate flag.
      possible = !where.BbsId.empty() && where.HaveConference;
      break;
    case 1:
      request.Scope = TSearchScope::Packet;
      possible = where.PacketId != 0;
      break;
    case 2:
      request.Scope = TSearchScope::Bbs;
      possible = !where.BbsId.empty();
      break;
    default: request.Scope = TSearchScope::Everything; break;
  }
  if (store && possible) {
    try {
      hits_ = store->Search(request);
    } catch (const EStoreError& e) {
      memoPreview->setPlainText(QString::fromStdString(e.what()));
    }
  }
  // hits_ must be final by now: changing rows can move the current cell, and that signal runs
  // ShowPreview, which looks the row up in hits_.
  gridHits->setRowCount(static_cast<int>(hits_.size()));
  for (int row = 0; row < static_cast<int>(hits_.size()); ++row) {
    const TSearchHit& hit = hits_[static_cast<std::size_t>(row)];
    const QString cells[] = {DateText(hit.Written), QString::fromStdString(hit.BbsId),
                             QString::number(hit.Conference) + " " + QString::fromStdString(hit.ConferenceName),
                             QString::fromStdString(hit.From), QString::fromStdString(hit.Subject)};
    // The table owns its items and deletes the one an earlier search left in the cell. The 5
    // matches the column count and the headers set in the constructor.
    for (int col = 0; col < 5; ++col) gridHits->setItem(row, col, new QTableWidgetItem(cells[col]));
  }
  if (!hits_.empty()) {
    gridHits->setCurrentCell(0, 0);
  } else {
    memoPreview->clear();
  }
  // Needed even after setCurrentCell: if cell 0,0 was current already, no signal comes, although
  // the row now holds another hit.
  ShowPreview();
}

void TfrmSearch::ShowPreview() {
  const int row = gridHits->currentRow();
  TMailStore* store = store_();
  // The current row is -1 when nothing is selected.
  if (row < 0 || row >= static_cast<int>(hits_.size()) || !store) return;
  const TSearchHit& hit = hits_[static_cast<std::size_t>(row)];
  std::optional<TStoredMessage> message;
  try {
    message = store->Message(hit.Id);
  } catch (const EStoreError& e) {
    memoPreview->setPlainText(QString::fromStdString(e.what()));
    return;
  }
  if (!message) return;
  const std::string text = message->Text();
  memoPreview->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  QTextCharFormat marked;
  marked.setBackground(Qt::yellow);
  // Set along with the background so that marked text stays readable under a palette with light
  // text.
  marked.setForeground(Qt::black);
  for (const TTextSpan& span : hit.TextSpans) {
    QTextCursor cursor(memoPreview->document());
    // The first call sets the anchor and the second moves only the cursor, which selects the span
    // for the format.
    cursor.setPosition(Position(text, span.Offset));
    cursor.setPosition(Position(text, span.Offset + span.Length), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(marked);
  }
  if (!hit.TextSpans.empty()) {
    QTextCursor first(memoPreview->document());
    // Scrolls to the first listed match, which may lie far down a long message.
    first.setPosition(Position(text, hit.TextSpans.front().Offset));
    memoPreview->setTextCursor(first);
    memoPreview->ensureCursorVisible();
  }
}

void TfrmSearch::OpenChosen() {
  const int row = gridHits->currentRow();
  if (row < 0 || row >= static_cast<int>(hits_.size()) || !OnOpen) return;
  OnOpen(hits_[static_cast<std::size_t>(row)].Id);
}

void TfrmSearch::keyPressEvent(QKeyEvent* event) {
  // The main Enter key and the keypad's have separate codes. The query field passes the key on to
  // the dialog, so Enter while typing opens the current row, the first one after a new search.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    RunHandler([this] { OpenChosen(); });
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tovrik
