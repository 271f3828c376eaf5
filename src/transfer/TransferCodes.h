// The numbers a transfer reports and their texts: status codes (what the
// protocol is doing now), error codes (why a transfer failed), log codes (which
// history line to write), and the names of the protocol types and block checks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tovrik {

// ---- protocol types and block checks -------------------------------------------

enum TProtocolType : uint8_t {
  ptNoProtocol,
  ptXmodem,
  ptXmodemCRC,
  ptXmodem1K,
  ptXmodem1KG,
  ptYmodem,
  ptYmodemG,
  ptZmodem,
  ptKermit,
  ptAscii,
};

enum TBlockCheckMethod : uint8_t { bcmNone, bcmChecksum, bcmChecksum2, bcmCrc16, bcmCrc32, bcmCrcK };

// What the generic OpenForWrite does with a file that exists already.
enum TWriteFailAction : uint8_t { wfWriteNone, wfWriteFail, wfWriteRename, wfWriteAnyway, wfWriteResume };

// End-of-line handling of the ASCII protocol (stored only).
enum TAsciiEOLTranslation : uint8_t { aetNone, aetStrip, aetAddCRBefore, aetAddLFAfter };

// "None", "Xmodem", ..., "Zmodem", "Kermit", "Ascii".
const char* ProtocolName(TProtocolType type);
// "Checksum", "Checksum2", "Crc16", "Crc32", "CrcKermit", otherwise "No check".
const char* BlockCheckName(TBlockCheckMethod method);

// ---- status codes (TransferStatus) -------------------------------------------------

enum TTransferStatus : int32_t {
  tsOk = 4700,
  tsHandshaking = 4701,
  tsBadDate = 4702,
  tsFileRejected = 4703,
  tsFileRenamed = 4704,
  tsFileSkipped = 4705,
  tsNoLocalFile = 4706,
  tsCantWrite = 4707,
  tsTimeout = 4708,
  tsBadCheck = 4709,
  tsBlockTooLong = 4710,
  tsDuplicateBlock = 4711,
  tsProtocolError = 4712,
  tsCancelRequested = 4713,
  tsEndOfFile = 4714,
  tsResumeRefused = 4715,
  tsSequenceError = 4716,
  tsCarrierLost = 4717,
  tsGotCrcE = 4718,
  tsGotCrcG = 4719,
  tsGotCrcW = 4720,
  tsGotCrcQ = 4721,
  tsTryingResume = 4722,
  tsHostResuming = 4723,
  // Internal: a header is still being collected / a header has just completed.
  tsHeaderMissing = 4725,
  tsHeaderComplete = 4726,
  // Internal: the protocol aborted.
  tsAborted = 4730,
};

// The text of a status code; "" for the internal codes and unknown ones. Some
// texts end in a blank, as the history lines show them.
const char* TransferStatusText(int32_t status);

// The finish code of a transfer that stored no error code: the error its last
// status stands for, 0 for every other status.
int FinishCodeForStatus(int32_t status);

// ---- error codes (TransferError, OnProtocolError, OnProtocolFinish) ------------------

// The port's codes (ecNotOpen -103, ecNoMoreTriggers -5001, ecTriggerTooLong
// -5002, ecBadTriggerHandle -5003) are transfer errors too; these are the others.
enum TTransferError : int {
  teDiskFull = -101,
  teNoComPort = -1005,
  teSinkFailed = -1006,
  teBadFileList = -6001,
  teNoSearchMask = -6002,
  teNoMatchingFiles = -6003,
  teNoSearchDirectory = -6004,
  teCancelRequested = -6005,
  teFatalTimeout = -6006,
  teUnrecoverable = -6007,
  teTooManyErrors = -6008,
  teSequenceError = -6009,
  teNoFileName = -6010,
  teFileRejected = -6011,
  teCantWriteFile = -6012,
  teKermitTableFull = -6013,
  teCarrierLost = -6014,
  teNotSupported = -6015,
  teProtocolAborted = -6016,
};

// The engine's text of an error code. A negative code it does not know is a
// negated system error: the system's text for it, with control characters turned
// into blanks and runs of blanks made one. "" for 0 and positive codes.
std::string TransferErrorText(int code);

// Raised by the component for failures that are not reported through events.
class EProtocolError : public std::runtime_error {
 public:
  explicit EProtocolError(int code) : std::runtime_error(TransferErrorText(code)), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// ---- log codes (NotifyLog, OnProtocolLog) --------------------------------------------

enum TLogCode : uint16_t {
  LogReceiveStart = 0,
  LogReceiveOk = 1,
  LogReceiveFail = 2,
  LogReceiveSkip = 3,
  LogTransmitStart = 4,
  LogTransmitOk = 5,
  LogTransmitFail = 6,
  LogTransmitSkip = 7,
};

// ---- status notification options ---------------------------------------------------

// Bits of NotifyStatus and OnProtocolStatus: the first status of a transfer shows
// the status window, the last hides it; 0 refreshes it.
enum TStatusOptions : uint16_t { csNone = 0, csFirst = 1, csLast = 2 };

}  // namespace tovrik
