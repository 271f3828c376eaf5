// "V" at the reader's prompt: what it asks about the message on the screen, and
// what the keys typed after it make of the vote. A poll (its own header, or the
// first poll shown after the message) takes answer numbers, separated by blanks
// or commas, at most MaxVotes of them; any other message "+" (up) or "-" (down).
// Enter casts, Esc cancels, Backspace takes back the last key.
#pragma once

#include <cstdint>
#include <string>

#include "qwk/FullHeader.h"
#include "qwk/VoteReply.h"
#include "qwk/Voting.h"

namespace tovrik {

// The local time with its offset from UTC, for a vote's WhenWritten.
TWhenWritten LocalWhenWritten();

class TVotePrompt {
 public:
  enum TStep : uint8_t {
    vpMore,    // the vote goes on; write the echo
    vpCancel,  // no vote
    vpCast,    // Enter: cast Choice()
  };

  // Starts a vote on what the screen shows. The question to write, or, with
  // Active() false, why there is nothing to vote on.
  std::string Start(const TFullHeader& shown, const std::string& messageId);
  bool Active() const { return active_; }
  TStep Key(uint8_t key, std::string& echo);
  // The vote typed so far: the answers of a poll, or up or down.
  TVoteChoice Choice() const;
  const TPoll* Poll() const { return poll_; }

 private:
  bool active_ = false;
  const TPoll* poll_ = nullptr;
  std::string typed_;
};

}  // namespace tovrik
