/*
 * Turns the log codes of a transfer into text lines and appends them to the history file. The
 * UpdateLog overloads fill in values and status text and end in the three-argument one, which
 * builds the lines, writes them, applies the delete rule and only then reports a failure. Building
 * the text is static and touches no file, so it can be used without a log object. The one state
 * kept between calls is the flag that stops repeated failures from throwing again.
 */
#include "transfer/ProtocolLog.h"

#include "transfer/ProtocolComponent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace tovrik {

namespace {

// The line end of this platform.
constexpr const char* kLineEnd = "\n";

// The elapsed time, blanks on the left up to 6 characters.
std::string ElapsedText(int64_t ticks) {
  std::string s = MinutesSeconds(TicksToSeconds(ticks));
  // The size test also protects the subtraction, which is unsigned and would wrap for longer
  // texts. A text of 4 characters gets 2 blanks.
  if (s.size() < 6) s.insert(0, 6 - s.size(), ' ');
  return s;
}

std::string SystemText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not lie in buffer, so the result is used and
  // not buffer itself.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::string LocaleDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::ostringstream out;
  try {
    out.imbue(std::locale(""));
  } catch (const std::runtime_error&) {
    // An environment naming a locale that is not installed: the classic one.
  }
  out << std::put_time(&tm, "%x %X");
  return out.str();
}

std::string TProtocolLog::HistoryLines(uint16_t code, const TTransferValues& v, const std::string& dateTime) {
  return HistoryLines(code, v, dateTime, TransferStatusText(v.TransferStatus));
}

std::string TProtocolLog::HistoryLines(uint16_t code, const TTransferValues& v, const std::string& dateTime,
                                       const std::string& status) {
  const std::string name = ProtocolName(v.ProtocolType);
  const std::string& path = v.FileName;
  switch (code) {
    case LogReceiveStart:
    case LogTransmitStart:
      return name + (code == LogReceiveStart ? " receive " : " transmit ") + "started on  " + dateTime + " : " + path +
             kLineEnd;
    case LogReceiveOk:
    case LogTransmitOk: {
      const int64_t rate = TransferRate(v.AnnouncedSize, v.ElapsedTickCount);
      return name + (code == LogReceiveOk ? " receive " : " transmit ") + "finished OK " + dateTime + " : " + path +
             kLineEnd + "   Elapsed time: " + ElapsedText(v.ElapsedTickCount) + "   CPS: " + std::to_string(rate) +
             "   Size: " + std::to_string(v.AnnouncedSize) + "\r\n" + kLineEnd;
    }
    case LogReceiveFail: return name + " receive failed " + path + " " + status + "\r\n" + kLineEnd;
    case LogReceiveSkip: return name + " receive skipped " + path + " " + status + "\r\n" + kLineEnd;
    case LogTransmitFail: return name + " transmit failed " + path + " " + status + "\r\n" + kLineEnd;
    case LogTransmitSkip: return name + " transmit skipped " + path + " " + status + "\r\n" + kLineEnd;
    default: return {};
  }
}

std::string TProtocolLog::HistoryPath() const {
  // Folder "/home/u" and name "a.his" give "/home/u/a.his"; a Folder that already ends in a slash
  // gets no second one.
  if (Folder.empty() || HistoryName.empty() || HistoryName.front() == '/') return HistoryName;
  return Folder + (Folder.back() == '/' ? "" : "/") + HistoryName;
}

void TProtocolLog::UpdateLog(uint16_t code) {
  if (!Protocol) return;
  UpdateLog(code, Protocol->Values(), Protocol->StatusText());
}

void TProtocolLog::UpdateLog(uint16_t code, const TTransferValues& values) {
  UpdateLog(code, values, TransferStatusText(values.TransferStatus));
}

void TProtocolLog::UpdateLog(uint16_t code, const TTransferValues& values, const std::string& status) {
  if (HistoryName.empty()) return;
  const std::string lines =
      HistoryLines(code, values, DateTimeText ? DateTimeText() : LocaleDateTime(std::time(nullptr)), status);
  // Codes without lines stop here, before open could create an empty file.
  if (lines.empty()) return;
  const std::string path = HistoryPath();

  std::string failure;
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    failure = "Cannot open the transfer history " + path + ": " + SystemText(errno);
  } else {
    const char* p = lines.data();
    size_t left = lines.size();
    // write may take only part of the text: if 50 of 80 bytes go out, p moves on by 50 and the
    // loop tries the other 30.
    while (left > 0) {
      const ssize_t n = write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so a full disk is reported in its place.
        failure = "Cannot write the transfer history " + path + ": " + SystemText(n < 0 ? errno : ENOSPC);
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // close can report a late write error; an earlier failure keeps its own text.
    if (close(fd) != 0 && failure.empty())
      failure = "Cannot write the transfer history " + path + ": " + SystemText(errno);
  }

  // Runs before the throw below, so a history failure doesn't stop the deletion. Under
  // dfNonRecoverable a failed Ymodem file goes and a Zmodem file stays.
  if (code == LogReceiveFail && !values.FileName.empty() && values.TransferError != teCantWriteFile) {
    const bool remove = DeleteFailed == dfAlways || (DeleteFailed == dfNonRecoverable && values.ProtocolType != ptZmodem);
    if (remove) std::remove(values.FileName.c_str());
  }

  if (failure.empty()) {
    failureReported_ = false;
    return;
  }
  if (failureReported_) return;
  // Set before the throw, since nothing after it runs.
  failureReported_ = true;
  throw EHistoryLogError(failure);
}

}  // namespace tovrik
