// VOTING.DAT: the polls, ballots and closures of a packet. Each is a one-block
// header with status byte "V" in the message file (listed in no index file), and
// in VOTING.DAT an empty section named by the header's byte offset in hex, right
// before its own section:
//   [poll:<msgid>]   Subject:, MaxVotes, Results, Comment0..., PollAnswer0...
//   [vote:<msgid>]   Votes = 0x<bit mask of answers>, or UpVote / DownVote = true,
//                    with In-Reply-To: naming the poll or message voted on
//   [close:<msgid>]  In-Reply-To: naming the poll it closes
// plus Sender, WhenWritten and Conference. Keys are "Key = value" or "Key: value".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/FullHeader.h"

namespace tovrik {

struct TPoll {
  int64_t HeaderBlock = 0;  // 0 when VOTING.DAT names no offset for it
  std::string MessageId;
  std::string Subject;
  std::vector<std::string> Comments;
  std::vector<std::string> Answers;
  int MaxVotes = 1;
  int Results = 0;  // who may see the results, as the board says
  std::string Sender;
  std::string Conference;
  std::optional<TWhenWritten> WhenWritten;
  // From the packet's ballots and closures.
  std::vector<int> Tally;  // one count per answer
  bool Closed = false;
};

struct TBallot {
  int64_t HeaderBlock = 0;
  std::string MessageId;
  std::string InReplyTo;
  uint64_t Votes = 0;  // answer i is bit i
  bool UpVote = false, DownVote = false;
  std::string Sender;
  std::string Conference;
};

struct TUpDownVotes {
  int Up = 0, Down = 0;
};

class TVotingFile {
 public:
  // The packet directory's VOTING.DAT (any letter case); empty when there is none.
  static TVotingFile Load(const std::filesystem::path& packetDir);
  static TVotingFile Parse(std::string_view text);

  const std::vector<TPoll>& Polls() const { return polls_; }
  const std::vector<TBallot>& Ballots() const { return ballots_; }
  // The poll whose header is this block; none when it is no poll's.
  const TPoll* PollAt(int64_t headerBlock) const;
  // The up and down votes for the message with this Message-ID.
  TUpDownVotes VotesFor(std::string_view messageId) const;

 private:
  std::vector<TPoll> polls_;
  std::vector<TBallot> ballots_;
  std::map<std::string, TUpDownVotes, std::less<>> upDown_;
};

// "Yes: 12, No: 3"; "Closed. Yes: 12, No: 3" for a closed poll.
std::string PollTallyText(const TPoll& poll);
// "+5 -1"; empty without votes.
std::string UpDownText(const TUpDownVotes& votes);

}  // namespace tovrik
