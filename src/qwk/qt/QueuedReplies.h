// The list of the open packet's replies not yet sent: conference, To, Subject and
// size of each; Edit opens one in the reply editor and Save there replaces it in
// place, Delete removes it after asking.
#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qwk/ReplyQueue.h"

class QPushButton;
class QTreeWidget;

namespace tovrik {

class TMsgEditorForm;

class TfrmQueuedReplies : public QDialog {
  Q_OBJECT

 public:
  // `editor` gives the reply editor that Edit opens a reply in.
  TfrmQueuedReplies(QWidget* Parent, std::function<TMsgEditorForm&()> Editor);

  // Reads the packet's replies into the list. Throws EQwkError when the reply
  // file cannot be read.
  void LoadReplies(const std::filesystem::path& PacketDir, const std::string& BbsId);

  QTreeWidget* lstReplies;  // columns "Conference", "To", "Subject", "Size"
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QPushButton* btnClose;

  // The selected reply in the editor; Save there rewrites it in place.
  void btnEditClick();
  // Asks "Delete the reply to TO, "SUBJECT"?" and deletes the selected reply on Yes.
  void btnDeleteClick();

 private:
  void Fill();
  void UpdateButtons();
  std::optional<std::size_t> Selected() const;

  std::function<TMsgEditorForm&()> Editor_;
  TReplyQueue Queue_;
};

}  // namespace tovrik
