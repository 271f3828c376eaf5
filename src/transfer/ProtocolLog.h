// TProtocolLog: the transfer history file. One line when a file starts, one or
// two more (and an empty line) when it completes, fails or is skipped; and the
// rule that deletes a file which failed to arrive.
//
// It runs on the user-interface thread inside the protocol's log notification
// and reads the values of that notification from its Protocol.
#pragma once

#include "transfer/ProtocolEngine.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

namespace tovrik {

class TCustomProtocol;

enum TDeleteFailed : uint8_t {
  dfNever,           // keep every failed file
  dfAlways,          // delete a failed file, unless it could not be written at all
  dfNonRecoverable,  // as dfAlways, but keep a ZModem file (it can be resumed)
};

inline constexpr const char* kHistoryFileName = "TRANSFER.HIS";

// The history file could not be opened or written.
class EHistoryLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TProtocolLog {
 public:
  TCustomProtocol* Protocol = nullptr;
  // The file name; a relative one lives in Folder. Empty switches the log off.
  std::string HistoryName = kHistoryFileName;
  // The folder of a relative HistoryName (the configuration folder); empty for the
  // current directory.
  std::string Folder;
  TDeleteFailed DeleteFailed = dfNonRecoverable;
  // The current date and time as the history lines show them; by default the
  // user's locale's date, a blank and its time.
  std::function<std::string()> DateTimeText;

  // Appends the lines of code (a log code) for the values of Protocol, creating the
  // file on first use, and applies DeleteFailed after a failed line. A file that
  // cannot be opened or written raises EHistoryLogError, once: later failures are
  // quiet until a write succeeds again.
  void UpdateLog(uint16_t code);
  // The same for given values; status: the text the failed and skipped lines end
  // with (by default TransferStatusText of the values' status).
  void UpdateLog(uint16_t code, const TTransferValues& values);
  void UpdateLog(uint16_t code, const TTransferValues& values, const std::string& status);

  // Where the history file is.
  std::string HistoryPath() const;

  // The lines of a log code, line ends included ("" for codes without lines).
  static std::string HistoryLines(uint16_t code, const TTransferValues& values, const std::string& dateTime);
  static std::string HistoryLines(uint16_t code, const TTransferValues& values, const std::string& dateTime,
                                  const std::string& status);

 private:
  bool failureReported_ = false;
};

// The date and time of t in the user's locale: its date, one blank, its time.
std::string LocaleDateTime(std::time_t t);

}  // namespace tovrik
