/*
 * Turns the text of VOTING.DAT into polls, ballots and vote totals, and renders those totals as
 * short texts. Parse makes one pass over the lines, collecting each section in a working poll and
 * ballot and storing the right one when the next section or the end of the text comes. Closures
 * and ballots are matched to polls by Message-ID after that pass, so a ballot may stand before its
 * poll. PollAt and VotesFor then only look up what Parse built.
 */
#include "qwk/Voting.h"

#include "qwk/QWKControl.h"

namespace tovrik {

namespace {

std::string TrimmedText(std::string_view text) { return std::string(TrimmedBlanks(text)); }

// Decimal, or hexadecimal after "0x"; none for anything else.
std::optional<uint64_t> Number(std::string_view v) {
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // Sixteen hex digits just fill 64 bits and sixteen decimal digits stay below 2^64, so this limit
  // keeps the sum from overflowing.
  if (v.empty() || v.size() > 16) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    int d;
    if (l >= '0' && l <= '9') d = l - '0';
    else if (base == 16 && l >= 'a' && l <= 'f') d = l - 'a' + 10;
    else return std::nullopt;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return n;
}

// "Comment3" -> 3 for the prefix "Comment"; none for another key.
std::optional<std::size_t> Indexed(std::string_view key, std::string_view prefix) {
  // The key must be longer than the prefix: a bare "Comment" has no index and is not taken as
  // entry 0.
  if (key.size() <= prefix.size() || !EqualIgnoringAsciiCase(key.substr(0, prefix.size()), prefix)) return std::nullopt;
  const auto n = Number(key.substr(prefix.size()));
  if (!n || *n > 63) return std::nullopt;  // a ballot's mask has 64 bits
  return static_cast<std::size_t>(*n);
}

// Fills gaps with empty strings, so "PollAnswer2" alone makes three entries and an answer's
// position stays equal to its bit in a ballot. The first non-empty value for an index wins.
void Put(std::vector<std::string>& list, std::size_t i, std::string value) {
  if (list.size() <= i) list.resize(i + 1);
  if (list[i].empty()) list[i] = std::move(value);
}

enum class TBallotKind { None, Poll, Vote, Close };

}  // namespace

TVotingFile TVotingFile::Load(const std::filesystem::path& packetDir) {
  return Parse(ReadPacketTextFile(packetDir, "VOTING.DAT"));
}

TVotingFile TVotingFile::Parse(std::string_view text) {
  TVotingFile file;
  std::vector<std::string> closed;  // the polls closures name
  TBallotKind kind = TBallotKind::None;
  int64_t offsetBlock = 0;  // the header named by the empty section before
  TPoll poll;
  TBallot ballot;
  // Stores the section just ended, then clears both working records so nothing leaks into the next
  // one. With kind None, as before the first section, it stores nothing.
  auto finish = [&] {
    if (kind == TBallotKind::Poll) {
      file.polls_.push_back(std::move(poll));
    } else if (kind == TBallotKind::Vote) {
      file.ballots_.push_back(std::move(ballot));
    } else if (kind == TBallotKind::Close) {
      closed.push_back(ballot.InReplyTo);
    }
    kind = TBallotKind::None;
    poll = {};
    ballot = {};
  };
  for (const std::string_view line : KeyFileLines(text)) {
    if (line.front() == '[' && line.back() == ']') {
      finish();
      const std::string_view name = line.substr(1, line.size() - 2);
      const std::size_t colon = name.find(':');
      if (colon == std::string_view::npos) {
        // The added "0x" makes Number read hex. With 128-byte blocks "[a00]" is 2560, so the
        // header is block 2560 / 128 + 1 = 21. A name that is no number, or not a multiple of the
        // block size, gives 0, meaning no known header.
        const auto offset = Number("0x" + std::string(name));
        offsetBlock = offset && *offset % QwkBlockSize == 0 ? static_cast<int64_t>(*offset / QwkBlockSize) + 1 : 0;
        continue;
      }
      const std::string_view type = name.substr(0, colon);
      kind = EqualIgnoringAsciiCase(type, "poll") ? TBallotKind::Poll : EqualIgnoringAsciiCase(type, "vote") ? TBallotKind::Vote
             : EqualIgnoringAsciiCase(type, "close") ? TBallotKind::Close : TBallotKind::None;
      // Both records are filled alike; kind decides in finish which one is kept.
      poll.HeaderBlock = ballot.HeaderBlock = offsetBlock;
      poll.MessageId = ballot.MessageId = TrimmedText(name.substr(colon + 1));
      // An offset serves only the section right after it; without this a later section lacking its
      // own would take over the same header.
      offsetBlock = 0;
      continue;
    }
    if (kind == TBallotKind::None) continue;
    // The first separator of either sort splits the line, so "Subject: A=B" keeps "A=B" whole.
    const std::size_t sep = line.find_first_of(":=");
    if (sep == std::string_view::npos) continue;
    const std::string key = TrimmedText(line.substr(0, sep));
    std::string value = TrimmedText(line.substr(sep + 1));
    if (EqualIgnoringAsciiCase(key, "Sender")) {
      // The first non-empty value wins. Testing the poll is enough, since both records get the
      // value together.
      if (poll.Sender.empty()) poll.Sender = ballot.Sender = value;
    } else if (EqualIgnoringAsciiCase(key, "Conference")) {
      if (poll.Conference.empty()) poll.Conference = ballot.Conference = value;
    } else if (EqualIgnoringAsciiCase(key, "In-Reply-To")) {
      if (ballot.InReplyTo.empty()) ballot.InReplyTo = value;
    } else if (EqualIgnoringAsciiCase(key, "Subject")) {
      if (poll.Subject.empty()) poll.Subject = value;
    } else if (EqualIgnoringAsciiCase(key, "WhenWritten")) {
      if (!poll.WhenWritten) poll.WhenWritten = ParseWhenWritten(value);
    } else if (EqualIgnoringAsciiCase(key, "MaxVotes")) {
      // A value outside 1 to 64 is ignored and leaves MaxVotes as it was, 1 by default.
      if (const auto n = Number(value); n && *n > 0 && *n <= 64) poll.MaxVotes = static_cast<int>(*n);
    } else if (EqualIgnoringAsciiCase(key, "Results")) {
      if (const auto n = Number(value); n && *n < 256) poll.Results = static_cast<int>(*n);
    } else if (EqualIgnoringAsciiCase(key, "Votes")) {
      if (const auto n = Number(value)) ballot.Votes = *n;
    } else if (EqualIgnoringAsciiCase(key, "UpVote")) {
      ballot.UpVote = IsTrueValue(value);
    } else if (EqualIgnoringAsciiCase(key, "DownVote")) {
      ballot.DownVote = IsTrueValue(value);
    } else if (const auto i = Indexed(key, "PollAnswer")) {
      Put(poll.Answers, *i, std::move(value));
    } else if (const auto c = Indexed(key, "Comment")) {
      Put(poll.Comments, *c, std::move(value));
    }
  }
  // No section header follows the last section, so it is stored here.
  finish();

  for (TPoll& p : file.polls_) {
    // The tally can be sized only now that every PollAnswer line has been read.
    p.Tally.assign(p.Answers.size(), 0);
    for (const std::string& id : closed) p.Closed |= id == p.MessageId;
  }
  for (const TBallot& b : file.ballots_) {
    if (b.UpVote || b.DownVote) {
      // The first vote for a message creates its entry with zero counts; each flag then adds 0 or
      // 1.
      TUpDownVotes& v = file.upDown_[b.InReplyTo];
      v.Up += b.UpVote;
      v.Down += b.DownVote;
    }
    if (b.Votes == 0) continue;
    for (TPoll& p : file.polls_) {
      if (p.MessageId != b.InReplyTo) continue;
      // Votes = 0x5 has bits 0 and 2 set, so it adds one to the first and third answers. Bits past
      // the last answer count for nothing. Indexed stops at 63, which keeps the shift below 64.
      for (std::size_t i = 0; i < p.Tally.size(); ++i)
        if (b.Votes >> i & 1) ++p.Tally[i];
    }
  }
  return file;
}

const TPoll* TVotingFile::PollAt(int64_t headerBlock) const {
  // A poll without an offset has HeaderBlock 0, so block 0 must match no poll. The pointer
  // returned points into polls_ and lives no longer than this object.
  for (const TPoll& p : polls_)
    if (p.HeaderBlock == headerBlock && headerBlock > 0) return &p;
  return nullptr;
}

TUpDownVotes TVotingFile::VotesFor(std::string_view messageId) const {
  // Uses find, as operator[] would add an entry for a message nobody voted on.
  const auto it = upDown_.find(messageId);
  return it == upDown_.end() ? TUpDownVotes{} : it->second;
}

std::string PollTallyText(const TPoll& poll) {
  std::string text = poll.Closed ? "Closed. " : "";
  for (std::size_t i = 0; i < poll.Answers.size(); ++i) {
    if (i > 0) text += ", ";
    // A poll that did not come from Parse may have a shorter tally; its missing counts show as 0.
    text += poll.Answers[i] + ": " + std::to_string(i < poll.Tally.size() ? poll.Tally[i] : 0);
  }
  return text;
}

std::string UpDownText(const TUpDownVotes& votes) {
  if (votes.Up == 0 && votes.Down == 0) return {};
  return "+" + std::to_string(votes.Up) + " -" + std::to_string(votes.Down);
}

}  // namespace tovrik
