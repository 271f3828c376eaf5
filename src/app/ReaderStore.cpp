/*
 * Answers questions about the open packet from a store that may be absent, still importing or
 * failing. PacketOpened queues the packet for the worker; the outcome is posted back to Imported,
 * which sets packetId_, and until then block lookups find nothing. A query turns a header block
 * into a store id, asks the store, and turns the resulting id back into a conference and block.
 * Store calls run inside Guarded, where the first store error drops the connection, so later calls
 * return their fallback.
 */
#include "app/ReaderStore.h"

#include <climits>
#include <utility>

#include "qwk/QWKControl.h"
#include "store/ImportWorker.h"
#include "store/MailStore.h"

namespace tovrik {

namespace {

std::optional<int32_t> ConferenceNumber(const std::string& number) {
  // Nine digits at most keep the cast in range: 999999999 fits an int32_t, while 3000000000 would
  // not.
  if (!IsPlainDecimal(number) || number.size() > 9) return std::nullopt;
  return static_cast<int32_t>(std::stol(number));
}

}  // namespace

TStoreLink::TStoreLink(const std::filesystem::path& file, TPost post) {
  try {
    store_ = std::make_unique<TMailStore>(file);
  } catch (const EStoreError& e) {
    error_ = e.what();
    // Leaves worker_ null along with store_, so a method that has tested store_ may use worker_
    // untested.
    return;
  }
  std::weak_ptr<int> alive = alive_;
  worker_ = std::make_unique<TImportWorker>(file, [this, alive, post = std::move(post)](const TImportOutcome& outcome) {
    // The outcome is copied because this function runs later, on another thread; alive is tested
    // there before the link is touched.
    post([this, alive, outcome] {
      if (alive.lock()) Imported(outcome);
    });
  });
}

TStoreLink::~TStoreLink() {
  alive_.reset();
  worker_.reset();  // stops the import under way and waits for its thread
}

template <class F, class R>
R TStoreLink::Guarded(F f, R fallback) {
  if (!store_) return fallback;
  try {
    return f();
  } catch (const EStoreError& e) {
    Fail(e.what());
  }
  return fallback;
}

void TStoreLink::Fail(const std::string& sentence) {
  if (!store_) return;
  if (worker_) worker_->Stop();
  // Dropped before OnFault, so a handler that calls back in finds the link closed and a second
  // Fail returns at once.
  store_.reset();
  packetId_ = 0;
  OnFault(sentence);
}

void TStoreLink::PacketOpened(const ControlRec& info, const std::string& packetPath) {
  if (!store_) return;
  packetDir_ = info.PacketDir;
  bbsId_ = info.BBSID;
  // Blocks are only meaningful within one packet, so the former packet's id and early marks must
  // go before the new import is queued.
  packetId_ = 0;
  shownEarly_.clear();
  worker_->Enqueue(packetDir_, packetPath);
}

void TStoreLink::Imported(const TImportOutcome& outcome) {
  if (!store_) return;
  if (!outcome.Result) {
    // A packet the store cannot read is read by the reader all the same; a
    // failure of the store itself ends it.
    if (outcome.Fault) Fail(outcome.Error);
    return;
  }
  // If packet B is opened while A is importing, A's outcome carries A's folder and is dropped
  // here; B's own outcome sets the id.
  if (outcome.PacketDir != packetDir_ || outcome.Result->Cancelled) return;
  packetId_ = outcome.Result->PacketId;
  const std::set<int32_t> shown = std::exchange(shownEarly_, {});
  for (int32_t block : shown) {
    Guarded([&] {
      if (const auto id = IdOf(block)) store_->SetRead(*id, true);
      return 0;
    });
  }
  // Tested again because a mark in the loop may have failed and closed the store.
  if (store_) OnImported();
}

std::map<int32_t, int64_t> TStoreLink::UnreadByConference() {
  return Guarded([&] {
    std::map<int32_t, int64_t> counts;
    if (!packetId_) return counts;
    for (const TConferenceCount& c : store_->UnreadCounts(bbsId_, packetId_)) counts[c.Conference] = c.Unread;
    return counts;
  });
}

std::optional<int64_t> TStoreLink::IdOf(int32_t block) {
  if (!store_ || !packetId_) return std::nullopt;
  return store_->MessageAt(packetId_, block);
}

std::optional<TStoredPlace> TStoreLink::PlaceOf(int64_t id) {
  // Not guarded itself: call it only from within Guarded, with the store open.
  const auto block = store_->HeaderBlockIn(packetId_, id);
  const auto message = store_->Message(id);
  if (!block || !message) return std::nullopt;
  return TStoredPlace{std::to_string(message->Conference), static_cast<int32_t>(*block)};
}

void TStoreLink::MessageShown(int32_t block) {
  if (!store_) return;
  if (!packetId_) {
    shownEarly_.insert(block);
    return;
  }
  const bool changed = Guarded([&] {
    const auto id = IdOf(block);
    if (!id || store_->IsRead(*id)) return false;
    store_->SetRead(*id, true);
    return true;
  });
  // False also covers an unknown block, a message already read and a store failure, so only a real
  // change is announced.
  if (changed) OnMarksChanged();
}

void TStoreLink::MarkRead(int64_t id) {
  Guarded([&] {
    store_->SetRead(id, true);
    return 0;
  });
  OnMarksChanged();
}

std::optional<bool> TStoreLink::ToggleRead(int32_t block) {
  const auto mark = Guarded([&]() -> std::optional<bool> {
    const auto id = IdOf(block);
    if (!id) return std::nullopt;
    return store_->ToggleRead(*id);
  });
  // Tests whether there is a mark, not its value: a message turned back to unread is announced
  // too.
  if (mark) OnMarksChanged();
  return mark;
}

std::optional<int32_t> TStoreLink::FirstUnread(const std::string& conference) {
  return Guarded([&]() -> std::optional<int32_t> {
    const auto number = ConferenceNumber(conference);
    if (!number || !packetId_) return std::nullopt;
    const auto ref = store_->FirstUnread(bbsId_, *number, packetId_);
    if (!ref) return std::nullopt;
    const auto block = store_->HeaderBlockIn(packetId_, ref->Id);
    if (!block) return std::nullopt;
    return static_cast<int32_t>(*block);
  });
}

std::optional<TStoredPlace> TStoreLink::NextUnread(const std::string& conference, int32_t block) {
  return Guarded([&]() -> std::optional<TStoredPlace> {
    const auto number = ConferenceNumber(conference);
    if (!packetId_) return std::nullopt;
    // Stays at the lowest value when block is 0 or has no stored message; a block holding message
    // number 120 gives 120.
    int32_t after = INT32_MIN;
    if (const auto id = block ? IdOf(block) : std::nullopt) {
      if (const auto message = store_->Message(*id)) after = message->Number;
    }
    const auto ref = store_->NextUnread(bbsId_, number.value_or(INT32_MIN), after, packetId_);
    if (!ref) return std::nullopt;
    return PlaceOf(ref->Id);
  });
}

std::optional<TStoredLine> TStoreLink::Line(int32_t block) {
  return Guarded([&]() -> std::optional<TStoredLine> {
    const auto id = IdOf(block);
    const auto message = id ? store_->Message(*id) : std::nullopt;
    if (!message) return std::nullopt;
    return TStoredLine{message->Read, message->From, message->Subject, message->Written};
  });
}

std::optional<TStoredPlace> TStoreLink::Answered(int32_t block) {
  return Guarded([&]() -> std::optional<TStoredPlace> {
    const auto id = IdOf(block);
    const auto ref = id ? store_->Answered(*id) : std::nullopt;
    return ref ? PlaceOf(ref->Id) : std::nullopt;
  });
}

std::optional<TStoredPlace> TStoreLink::NextInThread(int32_t block) {
  return Guarded([&]() -> std::optional<TStoredPlace> {
    const auto id = IdOf(block);
    const auto ref = id ? store_->NextInThread(*id) : std::nullopt;
    // A reply the store knows but the open packet lacks has no header block here, so PlaceOf gives
    // none.
    return ref ? PlaceOf(ref->Id) : std::nullopt;
  });
}

}  // namespace tovrik
