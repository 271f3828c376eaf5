// A vote cast on a poll or a message goes into the reply packet as the board
// reads it: a one-block header with status byte "V" appended to the reply file
// (BBS ID + ".MSG"), and a section of the reply packet's VOTING.DAT named by that
// header's byte offset in the reply file, in hex:
//   [a00]
//   Votes = 0x5                  (a poll: bit i for answer i + 1) or
//   UpVote = true / DownVote = true
//   In-Reply-To: <Message-ID voted on>
//   Sender: the user's handle
//   WhenWritten: 20260104133807-0600  fe98
//   Conference: 4001
// Until the packet is built the sections wait in the packet directory's
// kReplyVotesFile; PackReplies adds it to the reply packet as VOTING.DAT.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/FullHeader.h"
#include "qwk/QwkReply.h"
#include "qwk/Vardec.h"
#include "qwk/Voting.h"

namespace tovrik {

class TZipWriter;

inline constexpr const char* kReplyVotesFile = "REPLYVOT.DAT";
// The member of the reply packet that holds them.
inline constexpr const char* kReplyVotesMember = "VOTING.DAT";

struct TVoteChoice {
  std::vector<int> Answers;  // a poll's answers, 1-based
  bool Up = false, Down = false;  // any other message
};

struct TVoteRequest {
  std::filesystem::path PacketDir;
  std::string BbsId;
  QwkBlock VotedOn{};            // the header of the poll or message
  const TPoll* Poll = nullptr;   // the poll voted on, or none for a message
  std::string MessageId;         // the message's Message-ID (HEADERS.DAT); a poll's is its own
  TVoteChoice Choice;
  ReplyFields Fields;            // subject, conference, handle, local date and time
  TWhenWritten When;             // the same local time, with its offset from UTC (a zone
                                 // code of 0 is written as the offset's signed minutes)
};

// The VOTING.DAT section of a vote whose header is at this byte offset.
std::string VoteSection(uint64_t headerOffset, const TVoteRequest& vote);

// Casts the vote: the section goes into kReplyVotesFile, the header into the reply
// file; returns the header's byte offset in the reply file. Throws EQwkError,
// writing nothing, for a vote that cannot be cast: no answer, an answer that is
// not the poll's, more answers than MaxVotes, a closed poll, neither or both of up
// and down, nothing to name the message voted on.
uint64_t CastVote(const TVoteRequest& vote);

// PackReplies' part: adds kReplyVotesFile as kReplyVotesMember when the packet
// directory has one. When the reply file goes into the packet rewritten
// (`packed`, its headers in the same order as in `replyFile`), each section takes
// its header's offset there.
void AddReplyVotes(TZipWriter& zip, const std::filesystem::path& packetDir, const std::filesystem::path& replyFile,
                   const std::string* packed, uint32_t dosDateTime);

// The byte offsets of the headers of a reply file's bytes, in order (after the
// BBS ID block, each header followed by its count's blocks).
std::vector<uint64_t> ReplyHeaderOffsets(std::string_view bytes);
// MarkRepliesSent's part: the votes sent with the reply file go aside with it, to
// kReplyVotesFile + ".SENT" (or the first free ".SENT-1", ".SENT-2", ...).
void PutReplyVotesAside(const std::filesystem::path& packetDir);

}  // namespace tovrik
