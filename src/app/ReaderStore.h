// The reader's link to the mail store: the window's own connection for the read
// marks and the navigation, and the import worker that takes each packet opened
// in off the user-interface thread. A store that cannot be opened, or that fails
// later, is reported once (Error, OnFault) and the link answers nothing from
// then on: reading goes on as without a store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/Event.h"
#include "qwk/ReaderHost.h"
#include "qwk/Vardec.h"

namespace tovrik {

class TMailStore;
class TImportWorker;
struct TImportOutcome;

class TStoreLink final : public TReaderStore {
 public:
  // Runs a function on the user-interface thread, later (the worker's results
  // come back through it); called from the worker's thread.
  using TPost = std::function<void(std::function<void()>)>;

  TStoreLink(const std::filesystem::path& file, TPost post);
  ~TStoreLink() override;
  TStoreLink(const TStoreLink&) = delete;
  TStoreLink& operator=(const TStoreLink&) = delete;

  bool IsOpen() const { return store_ != nullptr; }
  // Why the store could not be opened, one sentence; "" when it is open.
  const std::string& Error() const { return error_; }
  // The open connection, or none.
  TMailStore* Store() { return store_.get(); }

  // A packet has been opened: its messages are imported on the worker's thread
  // and known here from OnImported on. packetPath: the packet file, to open it
  // again.
  void PacketOpened(const ControlRec& info, const std::string& packetPath);
  // The open packet's id in the store; 0 until its import has ended.
  int64_t PacketId() const { return packetId_; }
  const std::string& BbsId() const { return bbsId_; }
  // The open packet's unread messages by conference number (empty until it is in).
  std::map<int32_t, int64_t> UnreadByConference();

  // Marks a stored message read (one shown from the store).
  void MarkRead(int64_t id);

  // The open packet has been imported.
  TEvent<> OnImported;
  // A read mark of the open packet changed.
  TEvent<> OnMarksChanged;
  // The store failed after it had opened (locked, full, damaged): its one
  // sentence; raised once, and the link answers nothing from then on.
  TEvent<const std::string&> OnFault;

  // TReaderStore
  void MessageShown(int32_t block) override;
  std::optional<bool> ToggleRead(int32_t block) override;
  std::optional<int32_t> FirstUnread(const std::string& conference) override;
  std::optional<TStoredPlace> NextUnread(const std::string& conference, int32_t block) override;
  std::optional<TStoredLine> Line(int32_t block) override;
  std::optional<TStoredPlace> Answered(int32_t block) override;
  std::optional<TStoredPlace> NextInThread(int32_t block) override;

 private:
  void Imported(const TImportOutcome& outcome);
  // Runs a store call; a failure of the store ends the link (OnFault) and gives
  // the fallback.
  template <class F, class R = std::invoke_result_t<F>>
  R Guarded(F f, R fallback = R{});
  void Fail(const std::string& sentence);
  std::optional<int64_t> IdOf(int32_t block);
  std::optional<TStoredPlace> PlaceOf(int64_t id);

  std::unique_ptr<TMailStore> store_;
  std::unique_ptr<TImportWorker> worker_;
  std::string error_;
  std::filesystem::path packetDir_;
  std::string bbsId_;
  int64_t packetId_ = 0;
  // Messages shown before their packet's import ended: marked when it has.
  std::set<int32_t> shownEarly_;
  // Results posted after the link has gone are dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tovrik
