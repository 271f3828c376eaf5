/*
 * Turns a message's body, full header and voting data into the date text and the rows that the
 * reader writes and pages. AddVotingInfo must run on the TFullHeader before MessageBodyRows, which
 * reads the votes and polls it left there, takes its text from PollLines or MessageLines, and
 * wraps it. The header only points at polls held by the TVotingFile, so that object has to outlive
 * its use.
 */
#include "qwk/MessagePresentation.h"

#include <cstdint>
#include <cstdio>

#include "qwk/MessageReader.h"
#include "qwk/QwkMessage.h"

namespace tovrik {

std::string FormatWrittenDate(const TWhenWritten& when, const TDateNames& names) {
  const QwkDateTime t{when.Year, when.Month, when.Day, when.Hour, when.Minute, when.Second};
  // The sign is taken off first so that the division and remainder work on a positive number: -210
  // gives 210, then 3 and 30, shown as "-0330".
  const int offset = when.OffsetMinutes < 0 ? -when.OffsetMinutes : when.OffsetMinutes;
  char zone[8];
  // The % 100 holds the hours to two digits, so the text always fits in zone.
  std::snprintf(zone, sizeof zone, "%c%02d%02d", when.OffsetMinutes < 0 ? '-' : '+', offset / 60 % 100,
                offset % 60);
  return FormatReaderDate(t, names) + " " + zone;
}

std::string MessageDateText(const QwkBlock& header, const TFullHeader& full, const TDateNames& names) {
  if (full.When) {
    try {
      return FormatWrittenDate(*full.When, names);
    } catch (const EQwkError&) {
      // A time that names no day (February 31): the header's own date serves.
    }
  }
  return FormatReaderDate(HeaderDateTime(header), names);
}

bool IsQuotedLine(std::string_view line) {
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // Stops at the first ">" or blank, or after two characters: "XY> hi" stops on the ">", while
  // "XYZ> hi" stops on the "Z" and is not a quote.
  std::size_t i = 0;
  while (i < line.size() && i < 2 && line[i] != '>' && line[i] != ' ') ++i;
  if (i >= line.size() || line[i] != '>') return false;
  while (i < line.size() && line[i] == '>') ++i;
  return i == line.size() || line[i] == ' ';
}

std::vector<std::string> MessageLines(std::string_view body, const TFullHeader& full) {
  const char lineEnd = full.Utf8 ? '\n' : static_cast<char>(QwkLineEnd);
  std::vector<std::string> lines;
  bool open = false;  // the last line takes the next one (a soft break)
  // A body that ends with a line end gives one last empty line, and an empty body gives one empty
  // line.
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find(lineEnd, start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (full.Utf8 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!full.Flowed) {
      lines.emplace_back(line);
    } else {
      const bool quoted = IsQuotedLine(line);
      // The blank that made the break soft is still there, so "one " and "two" join as "one two".
      // open is set only after a line was stored, so back() is valid.
      if (open && !quoted && !line.empty())
        lines.back() += line;
      else
        lines.emplace_back(line);
      open = !quoted && !line.empty() && line.back() == ' ' && line != "-- ";
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void AddVotingInfo(TFullHeader& full, const TVotingFile& voting, int64_t headerBlock, const THeaderValues* listed,
                   const std::vector<IndexRec>& index, std::size_t current) {
  if (const TPoll* poll = voting.PollAt(headerBlock)) {
    full.Poll = poll;
    if (!poll->Subject.empty()) full.Subject = poll->Subject;
    // A time the message already carries is kept.
    if (!full.When) full.When = poll->WhenWritten;
    return;
  }
  if (listed && listed->MessageId) full.Votes = UpDownText(voting.VotesFor(*listed->MessageId));
  // Entry 0 is a placeholder, and a position outside the index gets no polls.
  if (current < 1 || current >= index.size()) return;
  // The polls between this message and the next one of the conference.
  const int64_t from = current == 1 ? 0 : headerBlock;
  // The last message has no next one to bound it, so it takes every later poll of its conference.
  const int64_t to = current + 1 < index.size() ? index[current + 1].BlockNumber : INT64_MAX;
  for (const TPoll& poll : voting.Polls())
    if (poll.Conference == index[current].Conference && poll.HeaderBlock > from && poll.HeaderBlock < to &&
        poll.HeaderBlock != headerBlock)
      full.Polls.push_back(&poll);
}

std::vector<std::string> PollLines(const TPoll& poll) {
  std::vector<std::string> lines;
  for (const std::string& c : poll.Comments)
    if (!c.empty()) lines.push_back(c);
  if (!lines.empty()) lines.emplace_back();
  for (std::size_t i = 0; i < poll.Answers.size(); ++i) {
    // The tally may be shorter than the answers; those without a count show 0.
    const int count = i < poll.Tally.size() ? poll.Tally[i] : 0;
    lines.push_back(std::to_string(i + 1) + ". " + poll.Answers[i] + "  (" + std::to_string(count) + ")");
  }
  lines.emplace_back();
  if (poll.MaxVotes > 1) lines.push_back("Up to " + std::to_string(poll.MaxVotes) + " answers.");
  lines.push_back(PollTallyText(poll));
  return lines;
}

std::vector<std::string> MessageBodyRows(std::string_view body, const TFullHeader& full, std::size_t width) {
  std::vector<std::string> rows;
  if (!full.Votes.empty()) rows.push_back("Votes: " + full.Votes);
  std::vector<std::string> lines = full.Poll ? PollLines(*full.Poll) : MessageLines(body, full);
  for (const TPoll* poll : full.Polls) {
    lines.emplace_back();
    lines.push_back("Poll: " + poll->Subject);
    for (std::string& line : PollLines(*poll)) lines.push_back(std::move(line));
  }
  for (const std::string& line : lines) {
    std::vector<std::string> wrapped = WrapToRows(line, width, full.Utf8);
    // Keeps a row for a line that wraps to nothing, so blank lines stay visible.
    if (wrapped.empty()) wrapped.emplace_back();
    for (std::string& row : wrapped) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tovrik
