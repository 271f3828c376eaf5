// The message file of a packet: block access, locating a message's header from its
// index entry, the message text, and the header's date and display texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "qwk/Vardec.h"

namespace tovrik {

// messages.dat of a packet directory, read block by block. Blocks are numbered from
// 1; only whole blocks can be read, so a short final block is not part of the file.
class TMessageFile {
 public:
  // Opens messages.dat (any letter case); throws EQwkError when there is none or it
  // cannot be opened.
  explicit TMessageFile(const std::filesystem::path& packetDir);

  // Number of whole blocks in the file.
  int64_t BlockCount() const { return blocks_; }
  // True when the file ends in a partial block.
  bool HasShortFinalBlock() const { return shortTail_; }

  // Throws EQwkError for a block number outside 1..BlockCount() or a read failure.
  QwkBlock ReadBlock(int64_t number);

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  int64_t blocks_ = 0;
  bool shortTail_ = false;
};

// A message found from its index entry.
struct MessageLocation {
  bool Found = false;       // false: "INVALID MESSAGE SEGMENT"
  int64_t HeaderBlock = 0;  // the block read last (the header when Found)
  QwkBlock Header{};        // that block's bytes
  int32_t BlockCount = 0;   // header block included; > 0 when Found
};

// How many blocks the search for a header tries, the index entry's block included.
constexpr int HeaderSearchTries = 6;

// Reads block n (0 taken as 1) as a header; when its block count is 0 it is no
// header, and the blocks before it are tried, six in all and never below block 1.
// Throws EQwkError when block n lies beyond the end of the message file.
MessageLocation LocateMessage(TMessageFile& file, int64_t blockNumber);

// The bytes of the located message's text blocks (block count - 1 of them, fill
// included). Throws EQwkError when the count reaches beyond the end of the file.
std::string ReadMessageText(TMessageFile& file, const MessageLocation& message);

// A header's date and time.
struct QwkDateTime {
  int Year = 0;  // four digits
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// The year of a two-digit year field: 80-99 are 1980-1999, 00-79 are 2000-2079.
int FullYear(int twoDigitYear);

// The date (mm-dd-yy) and time (hh:mm) fields of a header. Throws EQwkError when a
// part is not a decimal number or the parts form no valid date or time.
QwkDateTime HeaderDateTime(const QwkBlock& header);

// "ddd mmm dd yyyy hh:mm AM" with English day and month names, 12-hour clock.
std::string FormatHeaderDate(const QwkDateTime& when);

// What the header lines of a message show: subject, to and from as given (the
// header's own fields, blanks around them removed, when none are given). Date is
// formatted by FormatHeaderDate (HeaderDateTime may throw).
struct MessageHeaderText {
  std::string Subject;
  std::string Attr;
  std::string To;
  std::string From;
  std::string Date;
};
MessageHeaderText DescribeHeader(const QwkBlock& header);
MessageHeaderText DescribeHeader(const QwkBlock& header, const TFullHeader& full);

// The line of 79 dashes under the header lines.
inline const std::string HeaderRule(79, '-');

}  // namespace tovrik
