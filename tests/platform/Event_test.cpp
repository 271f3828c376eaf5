// The multicast event: subscribers and the assigned handler are called in turn
// and never replace one another; a handle unsubscribes when it goes, also in the
// middle of a raise, and may outlive its event.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Event.h"

namespace tovrik {
namespace {

TEST(Event, ListenersAndTheAssignedHandlerAreAllCalled) {
  TEvent<int, std::string&> event;
  std::vector<std::string> calls;
  EXPECT_FALSE(event);
  TSubscription a = event.Subscribe([&](int n, std::string& s) { calls.push_back("a" + std::to_string(n) + s); s += "!"; });
  event = [&](int n, std::string& s) { calls.push_back("assigned" + std::to_string(n) + s); };
  {
    TSubscription b = event.Subscribe([&](int n, std::string& s) { calls.push_back("b" + std::to_string(n) + s); });
    std::string answer = "x";
    event(1, answer);
    // The assigned handler first, then the subscribers in order; each sees the
    // answers of those before.
    EXPECT_EQ(calls, (std::vector<std::string>{"assigned1x", "a1x", "b1x!"}));
    EXPECT_EQ(answer, "x!");
    EXPECT_EQ(event.ListenerCount(), 3u);
  }
  calls.clear();
  event = nullptr;  // clears only the assigned slot
  std::string answer;
  event(2, answer);
  EXPECT_EQ(calls, std::vector<std::string>{"a2"});
  a.Reset();
  EXPECT_FALSE(event);
}

TEST(Event, UnsubscribingDuringARaise) {
  TEvent<> event;
  std::vector<std::string> calls;
  std::optional<TSubscription> second;
  TSubscription first = event.Subscribe([&] {
    calls.push_back("first");
    second.reset();  // removed before its turn: not called
  });
  second = event.Subscribe([&] { calls.push_back("second"); });
  std::optional<TSubscription> self;
  self = event.Subscribe([&] {
    calls.push_back("self");
    self.reset();  // its own handle, while it runs
  });
  TSubscription later;
  TSubscription adder = event.Subscribe([&] {
    if (!later) later = event.Subscribe([&] { calls.push_back("later"); });
  });
  event();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
  calls.clear();
  event();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "later"}));
}

TEST(Event, AHandleMayOutliveItsEvent) {
  TSubscription kept;
  {
    auto event = std::make_unique<TEvent<int>>();
    kept = event->Subscribe([](int) {});
  }
  kept.Reset();  // nothing left to unsubscribe from
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace tovrik
