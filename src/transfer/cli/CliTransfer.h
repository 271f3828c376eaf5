// What tovrik-cli rz and tovrik-cli sz share: one transfer of the program's
// protocol on standard input and output, run to its end, and the line each file
// gets on standard error.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "platform/Descriptors.h"
#include "platform/FdPort.h"
#include "platform/Event.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"

namespace tovrik {

// "NAME: N bytes, received" (or "sent"), "NAME: N of M bytes, failed (why)",
// "NAME: M bytes, skipped (why)" for the log codes that end a file; "" for the
// others.
inline std::string TransferFileLine(uint16_t code, const TTransferValues& v) {
  const std::string status = TransferStatusText(v.TransferStatus);
  const std::string why = v.TransferError != 0 ? TransferErrorText(v.TransferError) : status;
  switch (code) {
    case LogReceiveOk: return v.FileName + ": " + std::to_string(v.BytesDone) + " bytes, received";
    case LogTransmitOk: return v.FileName + ": " + std::to_string(v.AnnouncedSize) + " bytes, sent";
    case LogReceiveFail:
    case LogTransmitFail:
      return v.FileName + ": " + std::to_string(v.BytesDone) + " of " + std::to_string(v.AnnouncedSize) +
             " bytes, failed (" + why + ")";
    case LogReceiveSkip:
    case LogTransmitSkip:
      return v.FileName + ": " + std::to_string(v.AnnouncedSize) + " bytes, skipped (" + status + ")";
    default: return {};
  }
}

// Runs one ZModem transfer of protocol (a receive, or a send with transmit) on
// standard input and output to its end: a port on them, the start, the wait for
// the finish, the port closed once what it still queues (the "OO", a cancel
// sequence) has left. The protocol's events run on the port's thread: there is
// no user-interface thread here. A file line goes to err for every file, the
// history lines into the file history names (none when empty). The exit code
// of the command: 0 when the transfer finished with code 0, else 1 with the
// reason.
inline int RunStdioTransfer(TCustomProtocol& protocol, bool transmit, const std::string& command,
                            const std::string& history, std::ostream& err) {
  // The peer going away must end the transfer, not the program.
  const TIgnoreBrokenPipe brokenPipe;
  TProtocolLog log;
  log.HistoryName = history;
  protocol.SetProtocolType(ptZmodem);
  protocol.SetProtocolLog(&log);
  TFdPort port(0, 1);
  protocol.SetComPort(&port);
  std::mutex m;
  std::condition_variable cv;
  std::optional<int> finish;
  // Beside whatever the command itself listens to.
  const TSubscription fileLines = protocol.OnProtocolLog.Subscribe([&](TCustomProtocol& p, uint16_t code) {
    if (const std::string line = TransferFileLine(code, p.Values()); !line.empty()) err << line << "\n" << std::flush;
  });
  const TSubscription finished = protocol.OnProtocolFinish.Subscribe([&](TCustomProtocol&, int code) {
    std::lock_guard lk(m);
    finish = code;
    cv.notify_all();
  });
  try {
    port.SetOpen(true);
  } catch (const EPortError& e) {
    protocol.SetComPort(nullptr);
    protocol.SetProtocolLog(nullptr);
    err << "tovrik-cli " << command << ": " << e.what() << "\n";
    return 1;
  }
  if (transmit) protocol.TransmitFiles();
  else protocol.ReceiveFiles();
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return finish.has_value(); });
  }
  port.SetOpen(false);
  protocol.SetComPort(nullptr);
  protocol.SetProtocolLog(nullptr);
  if (*finish == 0) return 0;
  const std::string text = TransferErrorText(*finish);
  err << "tovrik-cli " << command << ": " << (text.empty() ? "transfer failed" : text) << " (" << *finish << ")\n";
  return 1;
}

}  // namespace tovrik
