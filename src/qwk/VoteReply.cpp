/*
 * Stores votes beside the queued replies and carries them into the reply packet. A vote is a
 * header without text in the reply file plus a section in the votes file, and the two are tied
 * together by the header's byte offset, which is the section's name in hex. CastVote writes both
 * or takes the section back when the header fails. AddReplyVotes zips the votes file and renames
 * the sections when the packed reply file has its headers elsewhere, and PutReplyVotesAside moves
 * the votes file away so that the next vote starts a new one.
 */
#include "qwk/VoteReply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "archive/ArchiveTypes.h"
#include "archive/ZipWriter.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyHeaders.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

// The bit mask of a poll's answers, after checking them.
uint64_t PollVotes(const TPoll& poll, const std::vector<int>& answers) {
  if (poll.Closed) throw EQwkError("The poll \"" + poll.Subject + "\" is closed");
  if (answers.empty()) throw EQwkError("A vote on a poll needs at least one answer");
  if (static_cast<int>(answers.size()) > poll.MaxVotes) {
    throw EQwkError("The poll takes at most " + std::to_string(poll.MaxVotes) +
                    (poll.MaxVotes == 1 ? " answer" : " answers"));
  }
  uint64_t mask = 0;
  for (int a : answers) {
    // The limit of 64 is the width of the mask; a larger number would shift past its end.
    if (a < 1 || a > static_cast<int>(poll.Answers.size()) || a > 64) {
      throw EQwkError("The poll has no answer " + std::to_string(a));
    }
    // Answer 1 is the lowest bit: answers 1 and 3 give binary 101, written as 0x5.
    const uint64_t bit = uint64_t{1} << (a - 1);
    if (mask & bit) throw EQwkError("Answer " + std::to_string(a) + " is given twice");
    mask |= bit;
  }
  return mask;
}

// Each value must stay on its own line of the section; a line break inside it would start a line
// that reads as another field or section name.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// Expects a vote that CastVote has checked: for a message, anything but Up is written as a down
// vote. PollVotes checks a poll's answers again here, since it also makes the mask. An offset of
// 896 gives the name [380].
std::string VoteSection(uint64_t headerOffset, const TVoteRequest& vote) {
  char name[24];
  std::snprintf(name, sizeof name, "[%llx]\r\n", static_cast<unsigned long long>(headerOffset));
  std::string s = name;
  if (vote.Poll) {
    char votes[32];
    std::snprintf(votes, sizeof votes, "Votes = 0x%llx\r\n",
                  static_cast<unsigned long long>(PollVotes(*vote.Poll, vote.Choice.Answers)));
    s += votes;
  } else {
    s += vote.Choice.Up ? "UpVote = true\r\n" : "DownVote = true\r\n";
  }
  s += "In-Reply-To: " + OneLine(vote.Poll ? vote.Poll->MessageId : vote.MessageId) + "\r\n";
  s += "Sender: " + OneLine(vote.Fields.UserHandle) + "\r\n";
  TWhenWritten when = vote.When;
  // Without a zone code the offset itself takes its place as a 16-bit two's complement number:
  // -300 minutes becomes 0xFED4.
  if (when.ZoneCode == 0) when.ZoneCode = static_cast<uint16_t>(when.OffsetMinutes);  // signed minutes
  s += "WhenWritten: " + FormatWhenWritten(when) + "\r\n";
  s += "Conference: " + OneLine(vote.Fields.ConferenceNumber) + "\r\n\r\n";
  return s;
}

uint64_t CastVote(const TVoteRequest& vote) {
  if (vote.Poll) {
    // Called only for its checks, so that a bad vote throws before any file is touched; the mask
    // is made again in VoteSection.
    PollVotes(*vote.Poll, vote.Choice.Answers);
  } else {
    if (vote.Choice.Up == vote.Choice.Down) throw EQwkError("A vote on a message is either up or down");
    if (vote.MessageId.empty()) throw EQwkError("The message has no Message-ID to vote on");
  }
  std::string header = BuildReply(vote.VotedOn, vote.Fields, "");
  // The first byte of the header block is its status field; V marks the block as a vote.
  header[0] = 'V';

  // Where the header will be: after the reply file's last whole block, or after
  // the BBS ID block of a new one.
  uint64_t offset = QwkBlockSize;
  if (const auto replyFile = FindPacketFile(vote.PacketDir, ReplyFileName(vote.BbsId))) {
    std::error_code ec;
    const uint64_t size = fs::file_size(*replyFile, ec);
    // Rounds down to whole blocks: a file of 1000 bytes has 7 of them, so the header goes to 896.
    // A file shorter than one block counts as new and leaves the offset at 128.
    if (!ec && size >= QwkBlockSize) offset = size / QwkBlockSize * QwkBlockSize;
  }
  const std::string section = VoteSection(offset, vote);

  const fs::path votes = vote.PacketDir / kReplyVotesFile;
  std::error_code ec;
  const bool existed = fs::exists(votes, ec);
  // The size before the append is what the file is cut back to if the header cannot be added.
  const uint64_t before = existed ? fs::file_size(votes, ec) : 0;
  {
    std::ofstream out(votes, std::ios::binary | std::ios::app);
    out << section;
    out.flush();
    if (!out) throw EQwkError("Cannot write " + votes.string());
  }
  try {
    AppendReply(vote.PacketDir, vote.BbsId, header);
  } catch (...) {
    // No section without its header.
    if (existed) fs::resize_file(votes, before, ec);
    else fs::remove(votes, ec);
    throw;
  }
  return offset;
}

// Walks the message headers by their block counts, starting after the BBS ID block. With 6 blocks
// and counts of 2 and 3 the headers are at 128 and 384. Fewer than two whole blocks give an empty
// list.
std::vector<uint64_t> ReplyHeaderOffsets(std::string_view bytes) {
  std::vector<uint64_t> offsets;
  const uint64_t blocks = bytes.size() / QwkBlockSize;
  for (uint64_t at = 1; at < blocks;) {
    QwkBlock header;
    std::memcpy(header.data(), bytes.data() + at * QwkBlockSize, QwkBlockSize);
    const int32_t count = HeaderBlockCount(header);
    // A count of zero would keep the loop in place for ever, and one beyond the remaining blocks
    // leads outside the data; the headers found so far are still returned.
    if (count <= 0 || static_cast<uint64_t>(count) > blocks - at) break;
    offsets.push_back(at * QwkBlockSize);
    at += static_cast<uint64_t>(count);
  }
  return offsets;
}

void AddReplyVotes(TZipWriter& zip, const fs::path& packetDir, const fs::path& replyFile, const std::string* packed,
                   uint32_t dosDateTime) {
  const std::string votes = ReadPacketTextFile(packetDir, kReplyVotesFile);
  if (votes.empty()) return;
  std::string out;
  if (!packed) {
    out = votes;
  } else {
    // The sections' names follow their headers to where the packet has them.
    const std::vector<uint64_t> from = ReplyHeaderOffsets(ReadPacketTextFile(replyFile.parent_path(),
                                                                             replyFile.filename().string()));
    // Headers are paired by position, the first with the first and so on, so the packed file must
    // hold the same messages in the same order as the reply file.
    const std::vector<uint64_t> to = ReplyHeaderOffsets(*packed);
    for (std::size_t start = 0; start < votes.size();) {
      std::size_t end = votes.find('\n', start);
      end = end == std::string::npos ? votes.size() : end + 1;
      std::string line = votes.substr(start, end - start);
      start = end;
      unsigned long long offset = 0;
      char close = 0;
      // Both conversions succeed only on a line that starts with a bracket, a hex number and one
      // more character; field lines fail here and are copied as they are.
      if (std::sscanf(line.c_str(), "[%llx%c", &offset, &close) == 2 && close == ']') {
        for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
          // A section whose offset matches no header keeps its name.
          if (from[i] != offset) continue;
          char name[24];
          std::snprintf(name, sizeof name, "[%llx]\r\n", static_cast<unsigned long long>(to[i]));
          line = name;
          break;
        }
      }
      out += line;
    }
  }
  TMemoryStream source(out);
  zip.AddDeflated(kReplyVotesMember, source, dosDateTime);
}

void PutReplyVotesAside(const fs::path& packetDir) {
  const fs::path votes = packetDir / kReplyVotesFile;
  std::error_code ec;
  if (!fs::is_regular_file(votes, ec)) return;
  const std::string sent = std::string(kReplyVotesFile) + ".SENT";
  for (int n = 0; n < 10000; ++n) {
    const fs::path to = packetDir / (n == 0 ? sent : sent + "-" + std::to_string(n));
    // symlink_status does not follow links, so a dangling link also counts as taken. The check
    // matters because rename would replace an existing file, and with it votes put aside earlier.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    fs::rename(votes, to, ec);
    if (ec) throw EQwkError("Cannot rename " + votes.string() + ": " + ec.message());
    return;
  }
  throw EQwkError("Cannot rename " + votes.string() + ": every name up to " + sent + "-9999 is taken");
}

}  // namespace tovrik
