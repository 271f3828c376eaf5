// What the reader shows of a message, worked out without the screen: the Date
// line with the writer's time and offset, and the body as the rows it is written
// in (code page 437 lines ending with byte 227, UTF-8 lines ending with LF,
// flowed paragraphs joined and reflowed to the width). The reader writes these;
// `tovrik-cli qwk show` prints them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/FullHeader.h"
#include "qwk/ReaderHost.h"
#include "qwk/ScreenRows.h"
#include "qwk/TovrikUtil.h"
#include "qwk/Vardec.h"
#include "qwk/Voting.h"
#include "terminal/TerminalEmulator.h"

namespace tovrik {

// A UTF-8 message goes to the terminal between these: the header lines begin with
// kUtf8TextStart, and the end of the display writes kUtf8TextEnd.
inline constexpr std::string_view kUtf8TextStart = TVT100Emulator::kSelectUtf8;
inline constexpr std::string_view kUtf8TextEnd = TVT100Emulator::kSelectDefaultCharset;

// "Wed Dec 31 2025 01:46 PM -0600": the reader's date of the writer's local time,
// then its offset from UTC.
std::string FormatWrittenDate(const TWhenWritten& when, const TDateNames& names);

// The Date line's text: the writer's time with its offset when the message gives
// one (FullHeader's When) that names a real day, else the header's date and time
// (which may throw EQwkError when they do not convert).
std::string MessageDateText(const QwkBlock& header, const TFullHeader& full, const TDateNames& names);

// A quoted line, never joined with another: "> ", or up to two initials and
// ">" ("XY> ", "-> "), after at most one blank; ">" may repeat.
bool IsQuotedLine(std::string_view line);

// The lines of a body (the text from FullHeader's TextStart): split at 227, or at
// LF (a CR before it dropped) for UTF-8 text. Flowed text joins each line that
// ends with a blank to the next one, into paragraphs (a quoted line, an empty line
// and the signature separator "-- " end one).
std::vector<std::string> MessageLines(std::string_view body, const TFullHeader& full);

// What VOTING.DAT says of the message whose header is this block: when it is a
// poll, full.Poll, its full question as the subject and its time; else the up and
// down votes for its Message-ID (from HEADERS.DAT) in full.Votes. Polls are listed
// in no index file: each is shown after the text of the conference's message
// that comes before it in the message file (the first message also takes those
// before it), so they appear among the messages in the order of their offsets.
// `index` is the conference's (entries 1..), `current` the message's entry.
void AddVotingInfo(TFullHeader& full, const TVotingFile& voting, int64_t headerBlock, const THeaderValues* listed,
                   const std::vector<IndexRec>& index, std::size_t current);

// A poll as the reader shows it: its comments, the numbered answers with their
// counts, how many answers a ballot may choose, and the tally line.
std::vector<std::string> PollLines(const TPoll& poll);

// The screen rows of a body: each line of MessageLines wrapped to the width
// (UTF-8 text by its characters' columns), every line at least one row. A poll
// shows PollLines instead; a message with up or down votes starts with a
// "Votes: +5 -1" row, and the polls after it follow its text, each after an
// empty row and its "Poll: " question.
std::vector<std::string> MessageBodyRows(std::string_view body, const TFullHeader& full,
                                         std::size_t width = kReaderColumns);

}  // namespace tovrik
