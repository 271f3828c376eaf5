/*
 * Turns an index entry's block number into a readable message. TMessageFile hands out 128-byte
 * blocks, LocateMessage steps back from the given block to one with a positive block count, and
 * ReadMessageText gathers the blocks behind that header, so it needs LocateMessage's result. The
 * date functions need only the header block: HeaderDateTime parses and checks its fields, and
 * FormatHeaderDate makes the display text that DescribeHeader joins with the status, names and
 * subject. Unusable input ends in EQwkError, but a search that meets no header just returns with
 * Found false.
 */
#include "qwk/QwkMessage.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace tovrik {

namespace fs = std::filesystem;

TMessageFile::TMessageFile(const fs::path& packetDir) {
  const auto path = FindPacketFile(packetDir, "messages.dat");
  if (!path) throw EQwkError("No message file (MESSAGES.DAT) in " + packetDir.string());
  path_ = *path;
  in_.open(path_, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(path_, ec);
  // file_size reports failure through ec and its result then means nothing, so this check must
  // come before the size is used.
  if (!in_ || ec) throw EQwkError("Cannot open " + path_.string());
  // The count is fixed here, so blocks added to the file later stay out of reach. A file of 1000
  // bytes gives 7 whole blocks and a short tail of 104 bytes.
  blocks_ = static_cast<int64_t>(size / QwkBlockSize);
  shortTail_ = size % QwkBlockSize != 0;
}

QwkBlock TMessageFile::ReadBlock(int64_t number) {
  if (number < 1 || number > blocks_) {
    throw EQwkError("Block " + std::to_string(number) + " is not in the message file (" +
                    std::to_string(blocks_) + " whole blocks)");
  }
  QwkBlock block{};
  // A failed read leaves the stream's fail bit set, and later reads would then fail as well;
  // clearing it keeps one bad block from spoiling the next call.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>((number - 1) * static_cast<int64_t>(QwkBlockSize)));
  if (!in_.read(reinterpret_cast<char*>(block.data()), QwkBlockSize)) {
    throw EQwkError("Cannot read block " + std::to_string(number) + " of " + path_.string());
  }
  return block;
}

MessageLocation LocateMessage(TMessageFile& file, int64_t blockNumber) {
  // Zero is mapped before the range check, so in a file without whole blocks it is refused as
  // block 1.
  if (blockNumber == 0) blockNumber = 1;
  if (blockNumber < 0 || blockNumber > file.BlockCount()) {
    throw EQwkError("The index points at block " + std::to_string(blockNumber) +
                    ", beyond the end of the message file (" + std::to_string(file.BlockCount()) +
                    " blocks)");
  }
  MessageLocation found;
  for (int attempt = 1;; ++attempt) {
    found.HeaderBlock = blockNumber;
    found.Header = file.ReadBlock(blockNumber);
    found.BlockCount = HeaderBlockCount(found.Header);
    // A negative count is no more a header than a zero one.
    if (found.BlockCount > 0) {
      found.Found = true;
      return found;
    }
    // From entry 10 the tries are blocks 10 down to 5; from entry 3 they stop at block 1. Found
    // stays false, and HeaderBlock and Header keep the last block tried.
    if (attempt == HeaderSearchTries || blockNumber == 1) return found;
    --blockNumber;
  }
}

std::string ReadMessageText(TMessageFile& file, const MessageLocation& message) {
  if (!message.Found) return {};
  const int64_t last = message.HeaderBlock + message.BlockCount - 1;
  // Checked before the reserve, so a false count cannot ask for more memory than the file has
  // bytes. A header at block 10 with count 4 gives last = 13, and the text is blocks 11 to 13.
  if (last > file.BlockCount()) {
    throw EQwkError("The message at block " + std::to_string(message.HeaderBlock) + " claims " +
                    std::to_string(message.BlockCount) + " blocks, but the message file ends at block " +
                    std::to_string(file.BlockCount()));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(message.BlockCount - 1) * QwkBlockSize);
  for (int64_t n = message.HeaderBlock + 1; n <= last; ++n) {
    const QwkBlock block = file.ReadBlock(n);
    text.append(reinterpret_cast<const char*>(block.data()), block.size());
  }
  return text;
}

int FullYear(int twoDigitYear) { return twoDigitYear >= 80 ? 1900 + twoDigitYear : 2000 + twoDigitYear; }

namespace {

// A two-character part of a date or time field: leading blanks, then digits.
int DatePart(const std::string& text, std::size_t pos, const char* what, const std::string& field) {
  // Blanks count only before the digits: " 5" gives 5, while "5 " and two blanks throw. The caller
  // must make sure that pos + 2 lies within the text.
  std::size_t i = pos;
  const std::size_t end = pos + 2;
  while (i < end && text[i] == ' ') ++i;
  if (i == end) throw EQwkError(std::string("The ") + what + " of \"" + field + "\" is not a number");
  int value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      throw EQwkError(std::string("The ") + what + " of \"" + field + "\" is not a number");
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

QwkDateTime HeaderDateTime(const QwkBlock& header) {
  const std::string date = FieldText(header, QwkHeader::Date);
  const std::string time = FieldText(header, QwkHeader::Time);
  // FieldText drops bytes outside 32 to 127, so a text can be shorter than its field. DatePart
  // reads up to index 7 of the date and index 4 of the time.
  if (date.size() < 8) throw EQwkError("\"" + date + "\" is not a valid date");
  if (time.size() < 5) throw EQwkError("\"" + time + "\" is not a valid time");
  QwkDateTime when;
  when.Month = DatePart(date, 0, "month", date);
  when.Day = DatePart(date, 3, "day", date);
  when.Year = FullYear(DatePart(date, 6, "year", date));
  when.Hour = DatePart(time, 0, "hour", time);
  when.Minute = DatePart(time, 3, "minute", time);
  using namespace std::chrono;
  const year_month_day ymd{year{when.Year}, month{static_cast<unsigned>(when.Month)},
                           day{static_cast<unsigned>(when.Day)}};
  // Two digits can still name no real day: ok() refuses month 13 or 02-30.
  if (!ymd.ok()) throw EQwkError("\"" + date + "\" is not a valid date");
  if (when.Hour > 23 || when.Minute > 59) throw EQwkError("\"" + time + "\" is not a valid time");
  return when;
}

std::string FormatHeaderDate(const QwkDateTime& when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const year_month_day ymd{year{when.Year}, month{static_cast<unsigned>(when.Month)},
                           day{static_cast<unsigned>(when.Day)}};
  if (!ymd.ok() || when.Hour < 0 || when.Hour > 23 || when.Minute < 0 || when.Minute > 59) {
    throw EQwkError("Not a valid date and time");
  }
  const weekday wd{sys_days{ymd}};
  // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM comes from the 24-hour value.
  const int hour12 = when.Hour % 12 == 0 ? 12 : when.Hour % 12;
  char text[40];
  std::snprintf(text, sizeof text, "%s %s %02d %04d %02d:%02d %s", days[wd.c_encoding()],
                months[when.Month - 1], when.Day, when.Year, hour12, when.Minute,
                when.Hour < 12 ? "AM" : "PM");
  return text;
}

MessageHeaderText DescribeHeader(const QwkBlock& header) { return DescribeHeader(header, FullHeader(header, {})); }

// Status and date come from the block itself, the other texts from `full`. A bad date throws, so
// no partly filled result is returned.
MessageHeaderText DescribeHeader(const QwkBlock& header, const TFullHeader& full) {
  MessageHeaderText text;
  text.Subject = full.Subject;
  text.Attr = StatusByteText(header[QwkHeader::Status.Offset]);
  text.To = full.To;
  text.From = full.From;
  text.Date = FormatHeaderDate(HeaderDateTime(header));
  return text;
}

}  // namespace tovrik
