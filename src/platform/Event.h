// TEvent: a component's event with any number of listeners.
//
// Each subsystem that wants to hear an event subscribes and keeps the handle it
// gets back; the handle unsubscribes when it is destroyed (or Reset), so no
// listener ever replaces or removes another's. Besides the subscribers an event
// has one assigned handler, the component's published property: whoever owns
// the component outright (a test, a small tool) may assign it, and assigning
// touches only that slot. Raising the event calls the assigned handler first,
// then the subscribers in the order they subscribed.
//
// Raising works on a snapshot: a handler may subscribe, unsubscribe (itself or
// another listener) or destroy the handle it runs under; a listener removed
// during the call is not called after its removal, one added is called from the
// next raise on. A handle may outlive its event. Not thread-safe: an event and
// its handles belong to one thread (the components raise theirs on the
// user-interface thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovrik {

// Unsubscribes on destruction. Move-only; an empty handle does nothing.
class TSubscription {
 public:
  TSubscription() = default;
  explicit TSubscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  TSubscription(TSubscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}
  TSubscription& operator=(TSubscription&& other) noexcept {
    if (this != &other) {
      Reset();
      unsubscribe_ = std::exchange(other.unsubscribe_, nullptr);
    }
    return *this;
  }
  TSubscription(const TSubscription&) = delete;
  TSubscription& operator=(const TSubscription&) = delete;
  ~TSubscription() { Reset(); }

  void Reset() {
    if (auto fn = std::exchange(unsubscribe_, nullptr)) fn();
  }
  explicit operator bool() const { return static_cast<bool>(unsubscribe_); }

 private:
  std::function<void()> unsubscribe_;
};

// Several handles kept together, for a listener that hears many events.
class TSubscriptions {
 public:
  TSubscriptions& operator+=(TSubscription s) {
    list_.push_back(std::move(s));
    return *this;
  }
  void Clear() { list_.clear(); }

 private:
  std::vector<TSubscription> list_;
};

template <class... Args>
class TEvent {
 public:
  using THandler = std::function<void(Args...)>;

  TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // The assigned handler (the published property); nullptr clears it.
  TEvent& operator=(THandler handler) {
    assigned_ = handler ? std::make_shared<THandler>(std::move(handler)) : nullptr;
    return *this;
  }
  TEvent& operator=(std::nullptr_t) {
    assigned_.reset();
    return *this;
  }

  // Drops every listener, assigned or subscribed: for the owner going away.
  void DisconnectAll() {
    assigned_.reset();
    listeners_->Entries.clear();
  }

  [[nodiscard]] TSubscription Subscribe(THandler handler) {
    if (!handler) return {};
    const uint64_t id = listeners_->Next++;
    listeners_->Entries.push_back({id, std::make_shared<THandler>(std::move(handler))});
    std::weak_ptr<TListeners> weak = listeners_;
    return TSubscription([weak, id] {
      if (auto list = weak.lock()) std::erase_if(list->Entries, [id](const TEntry& e) { return e.Id == id; });
    });
  }

  // True when anyone listens.
  explicit operator bool() const { return assigned_ || !listeners_->Entries.empty(); }
  size_t ListenerCount() const { return listeners_->Entries.size() + (assigned_ ? 1 : 0); }

  void operator()(Args... args) const {
    // The snapshot keeps every handler alive through its call.
    const std::shared_ptr<THandler> assigned = assigned_;
    const std::vector<TEntry> snapshot = listeners_->Entries;
    const std::shared_ptr<TListeners> keep = listeners_;
    if (assigned) (*assigned)(args...);
    for (const TEntry& entry : snapshot) {
      const bool stillThere = std::any_of(keep->Entries.begin(), keep->Entries.end(),
                                          [&](const TEntry& e) { return e.Id == entry.Id; });
      if (stillThere) (*entry.Handler)(args...);
    }
  }

 private:
  struct TEntry {
    uint64_t Id;
    std::shared_ptr<THandler> Handler;
  };
  struct TListeners {
    uint64_t Next = 1;
    std::vector<TEntry> Entries;
  };
  std::shared_ptr<THandler> assigned_;
  std::shared_ptr<TListeners> listeners_ = std::make_shared<TListeners>();
};

}  // namespace tovrik
