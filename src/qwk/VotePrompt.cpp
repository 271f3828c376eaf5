/*
 * Runs the small dialogue in which a vote is typed. Start picks the poll or the message to vote on
 * and returns the question, Key is then fed one byte at a time and collects those that fit in
 * typed_, and after vpCast the caller reads the result with Choice. Choice only parses; ranges and
 * duplicates of poll answers are checked when the vote is cast.
 */
#include "qwk/VotePrompt.h"

#include "qwk/ReplyHeaders.h"
#include "qwk/uMsgEditor.h"

namespace tovrik {

TWhenWritten LocalWhenWritten() {
  const QwkDateTime now = LocalNow();
  return {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second, LocalUtcOffsetMinutes(), 0};
}

std::string TVotePrompt::Start(const TFullHeader& shown, const std::string& messageId) {
  typed_.clear();
  // Only the pointer is kept, so the poll must outlive the vote.
  poll_ = shown.Poll ? shown.Poll : shown.Polls.empty() ? nullptr : shown.Polls.front();
  if (poll_) {
    active_ = !poll_->Closed;
    if (!active_) return "The poll is closed.";
    const std::string n = std::to_string(poll_->Answers.size());
    return poll_->MaxVotes > 1 ? "Vote: answers 1-" + n + " (up to " + std::to_string(poll_->MaxVotes) + "), Enter: "
                               : "Vote: answer 1-" + n + ", Enter: ";
  }
  active_ = !messageId.empty();
  if (!active_) return "This message cannot be voted on.";
  return "Vote: + (up) or - (down), Enter: ";
}

TVotePrompt::TStep TVotePrompt::Key(uint8_t key, std::string& echo) {
  echo.clear();
  if (!active_) return vpCancel;
  if (key == 27) {
    active_ = false;
    return vpCancel;
  }
  if (key == '\r') {
    active_ = false;
    return vpCast;
  }
  if (key == 8 || key == 127) {
    if (!typed_.empty()) {
      typed_.pop_back();
      echo = "\b \b";
    }
    return vpMore;
  }
  // A message takes a single sign, so a second one is ignored until Backspace removes the first.
  const bool fits = poll_ ? (key >= '0' && key <= '9') || key == ' ' || key == ','
                          : typed_.empty() && (key == '+' || key == '-');
  if (fits && typed_.size() < 64) {
    typed_ += static_cast<char>(key);
    echo = std::string(1, static_cast<char>(key));
  }
  return vpMore;
}

TVoteChoice TVotePrompt::Choice() const {
  TVoteChoice choice;
  if (!poll_) {
    choice.Up = typed_ == "+";
    choice.Down = typed_ == "-";
    return choice;
  }
  int number = -1;
  // The added blank closes the last number: "1, 3" gives 1 and 3, and the separators between them
  // add nothing because number is then -1.
  for (char c : typed_ + " ") {
    if (c >= '0' && c <= '9') {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      // Capped so that a long run of digits cannot overflow the int.
      if (number > 9999) number = 9999;
    } else if (number >= 0) {
      choice.Answers.push_back(number);
      number = -1;
    }
  }
  return choice;
}

}  // namespace tovrik
