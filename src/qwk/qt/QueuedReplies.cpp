/*
 * Lists the replies waiting in a packet and lets the user edit or delete one. LoadReplies reads
 * the queue and Fill rebuilds the list from it, one row per reply in queue order, so a row's
 * number is also the reply's index in Queue_. Editing and deleting take that index from Selected,
 * work on the queue, and then call Fill so that rows and queue stay in step.
 */
#include "qwk/qt/QueuedReplies.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/CodePage437.h"
#include "platform/qt/Dialogs.h"
#include "qwk/uMsgEditor.h"

namespace tovrik {

// The editor is passed as a function and asked for only when a reply is edited. The widgets belong
// to the dialog as their Qt parent, which deletes them.
TfrmQueuedReplies::TfrmQueuedReplies(QWidget* parent, std::function<TMsgEditorForm&()> editor)
    : QDialog(parent), Editor_(std::move(editor)) {
  setObjectName("frmQueuedReplies");
  setWindowTitle("Tovrik - Queued Replies");
  lstReplies = new QTreeWidget(this);
  lstReplies->setObjectName("lstReplies");
  lstReplies->setHeaderLabels({"Conference", "To", "Subject", "Size"});
  lstReplies->setRootIsDecorated(false);
  lstReplies->setSelectionMode(QAbstractItemView::SingleSelection);
  lstReplies->setAllColumnsShowFocus(true);
  btnEdit = new QPushButton("&Edit", this);
  btnEdit->setObjectName("btnEdit");
  btnDelete = new QPushButton("&Delete", this);
  btnDelete->setObjectName("btnDelete");
  btnClose = new QPushButton("&Close", this);
  btnClose->setObjectName("btnClose");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnEdit);
  buttons->addWidget(btnDelete);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lstReplies);
  layout->addLayout(buttons);
  resize(633, 300);

  connect(btnEdit, &QPushButton::clicked, this, [this] { RunHandler([this] { btnEditClick(); }); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { RunHandler([this] { btnDeleteClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lstReplies, &QTreeWidget::itemDoubleClicked, this, [this] { RunHandler([this] { btnEditClick(); }); });
  connect(lstReplies, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // The list is still empty, so Edit and Delete start disabled.
  UpdateButtons();
}

void TfrmQueuedReplies::LoadReplies(const std::filesystem::path& packetDir, const std::string& bbsId) {
  // If loading throws, the assignment does not happen and the dialog keeps its former queue and
  // rows.
  Queue_ = TReplyQueue::Load(packetDir, bbsId);
  Fill();
}

void TfrmQueuedReplies::Fill() {
  // Must be read before clear(), which drops the selection along with the rows.
  const std::optional<std::size_t> selected = Selected();
  lstReplies->clear();
  for (const TQueuedReply& r : Queue_.Replies()) {
    auto* item = new QTreeWidgetItem(lstReplies);
    item->setText(0, QString::fromStdString(r.Conference));
    item->setText(1, QString::fromStdString(Cp437ToUtf8(r.To)));
    item->setText(2, QString::fromStdString(Cp437ToUtf8(r.Subject)));
    item->setText(3, QString::number(r.Size));
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  }
  const int count = lstReplies->topLevelItemCount();
  if (count > 0) {
    // Keeps the selection in place: after deleting row 2 of three rows, min(2, 1) selects the new
    // last row. After deleting a middle row, the reply that moved up into its place is selected.
    const int row = selected ? std::min(static_cast<int>(*selected), count - 1) : 0;
    lstReplies->setCurrentItem(lstReplies->topLevelItem(row));
  }
  for (int c = 0; c < 4; ++c) lstReplies->resizeColumnToContents(c);
  // With no rows left nothing is selected above, so the buttons are disabled by this call.
  UpdateButtons();
}

void TfrmQueuedReplies::UpdateButtons() {
  const bool any = Selected().has_value();
  btnEdit->setEnabled(any);
  btnDelete->setEnabled(any);
}

std::optional<std::size_t> TfrmQueuedReplies::Selected() const {
  const QList<QTreeWidgetItem*> items = lstReplies->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  const int row = lstReplies->indexOfTopLevelItem(items.front());
  if (row < 0) return std::nullopt;
  return static_cast<std::size_t>(row);
}

void TfrmQueuedReplies::btnEditClick() {
  const auto row = Selected();
  // A double click also leads here, without passing through the button's enabled state.
  if (!row) return;
  // Filled again whether saved or not: a failed save leaves the files as they were.
  struct TRefill {
    TfrmQueuedReplies* Form;
    // As a destructor it runs on every way out of btnEditClick, also when the editor or the save
    // throws.
    ~TRefill() { Form->Fill(); }
  } refill{this};
  EditQueuedReply(Queue_, *row, Editor_());
}

void TfrmQueuedReplies::btnDeleteClick() {
  const auto row = Selected();
  if (!row) return;
  const TQueuedReply& r = Queue_.Replies()[*row];
  const QString text =
      QString("Delete the reply to %1, \"%2\"?")
          .arg(QString::fromStdString(Cp437ToUtf8(r.To)), QString::fromStdString(Cp437ToUtf8(r.Subject)));
  // No is the preset button, and any answer but Yes keeps the reply.
  if (Dialogs().MessageBox(this, text, "Delete Reply", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  // r refers into the queue and must not be used from here on. Until Fill has run, the rows after
  // the deleted one no longer match their index in Queue_.
  Queue_.Delete(*row);
  Fill();
}

}  // namespace tovrik
