// "Search Messages": a query field, a scope, the hits as the query is typed
// (date, BBS, conference, From, Subject) and the chosen hit's text with the
// matching words highlighted. Enter or a double-click on a hit asks the window
// to open it (OnOpen).
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/MailStore.h"

class QComboBox;
class QLineEdit;
class QTableWidget;
class QTextEdit;

namespace tovrik {

// Where the search looks now: the open packet, its BBS and the conference the
// reader is in (empty or 0 when there is none).
struct TSearchContext {
  std::string BbsId;
  int32_t Conference = 0;
  bool HaveConference = false;
  int64_t PacketId = 0;
};

class TfrmSearch final : public QDialog {
  Q_OBJECT

 public:
  // store: the window's connection, or none (the dialog then finds nothing).
  TfrmSearch(QWidget* parent, std::function<TMailStore*()> store, std::function<TSearchContext()> context);

  QLineEdit* editQuery;
  QComboBox* cbScope;  // this conference, this packet, every packet of this BBS, everything stored
  QTableWidget* gridHits;
  QTextEdit* memoPreview;

  // The hits shown, in the table's order.
  const std::vector<TSearchHit>& Hits() const { return hits_; }
  // Searches again with the field's query and the scope chosen.
  void Refresh();
  // The message of the hit chosen is to be opened.
  std::function<void(int64_t id)> OnOpen;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowPreview();
  void OpenChosen();

  std::function<TMailStore*()> store_;
  std::function<TSearchContext()> context_;
  std::vector<TSearchHit> hits_;
};

}  // namespace tovrik
