/*
 * Turns the numbers of a transfer into texts, and a last status into an error code. The functions
 * keep no changing state: the name and status lookups return constant strings that the caller must
 * not free, while TransferErrorText builds a new string. It asks KnownErrorText first and falls
 * back to the system's text. A code from FinishCodeForStatus can be passed straight to it, and 0
 * then gives an empty text.
 */
#include "transfer/TransferCodes.h"

#include "platform/PortTypes.h"

#include <cstring>

namespace tovrik {

const char* ProtocolName(TProtocolType type) {
  // Indexed by the enum value, so the order must match TProtocolType: ptZmodem is 7 and finds
  // "Zmodem". A type added after ptAscii needs an entry here and a new bound in the test below.
  static const char* const kNames[] = {"None",   "Xmodem",  "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                                       "Ymodem", "YmodemG", "Zmodem",    "Kermit",   "Ascii"};
  return type <= ptAscii ? kNames[type] : "None";
}

const char* BlockCheckName(TBlockCheckMethod method) {
  switch (method) {
    case bcmChecksum: return "Checksum";
    case bcmChecksum2: return "Checksum2";
    case bcmCrc16: return "Crc16";
    case bcmCrc32: return "Crc32";
    case bcmCrcK: return "CrcKermit";
    // Takes bcmNone as well as values outside the enum.
    default: return "No check";
  }
}

// The result is never null, so HistoryLines can build a string from it without a test.
const char* TransferStatusText(int32_t status) {
  switch (status) {
    case tsOk: return "OK";
    case tsHandshaking: return "Protocol handshaking in progress";
    case tsBadDate: return "Bad date/time stamp received and ignored";
    case tsFileRejected: return "File rejected";
    case tsFileRenamed: return "File renamed";
    case tsFileSkipped: return "File skipped";
    case tsNoLocalFile: return "File doesn't exist locally, skipped";
    case tsCantWrite: return "File skipped ";
    case tsTimeout: return "Time out in protocol";
    case tsBadCheck: return "Bad checksum or CRC";
    case tsBlockTooLong: return "Block too long";
    case tsDuplicateBlock: return "Duplicate block received and ignored ";
    case tsProtocolError: return "Error in protocol";
    case tsCancelRequested: return "Cancel requested";
    case tsEndOfFile: return "At end of file";
    case tsResumeRefused: return "B+ host refused resume request";
    case tsSequenceError: return "Block was out of sequence";
    case tsCarrierLost: return "Aborting on carrier loss";
    case tsGotCrcE: return "Got CrcE packet (Zmodem)";
    case tsGotCrcG: return "Got CrcG packet (Zmodem)";
    case tsGotCrcW: return "Got CrcW packet (Zmodem)";
    case tsGotCrcQ: return "Got CrcQ packet (Zmodem)";
    case tsTryingResume: return "B+ is trying to resume a download";
    case tsHostResuming: return "B+ host is resuming";
    default: return "";
  }
}

int FinishCodeForStatus(int32_t status) {
  switch (status) {
    case tsFileRejected: return teFileRejected;
    case tsCantWrite: return teCantWriteFile;
    case tsTimeout: return teFatalTimeout;
    case tsProtocolError: return teUnrecoverable;
    case tsCancelRequested: return teCancelRequested;
    case tsSequenceError: return teSequenceError;
    case tsCarrierLost: return teCarrierLost;
    // This status has no text of its own, but its error code does: 4730 becomes -6016, "Protocol
    // aborted".
    case tsAborted: return teProtocolAborted;
    // Statuses that do not stand for an error by themselves, such as tsBadCheck or tsFileSkipped,
    // end here.
    default: return 0;
  }
}

namespace {

const char* KnownErrorText(int code) {
  switch (code) {
    case teDiskFull: return "Disk is full";
    case ecNotOpen: return "File/device not open";
    case teNoComPort: return "ComPort component not assigned";
    case teSinkFailed: return "Internal error creating window class";
    case ecNoMoreTriggers: return "No more trigger slots";
    case ecTriggerTooLong: return "Data trigger too long";
    case ecBadTriggerHandle: return "Bad trigger handle";
    case teBadFileList: return "Bad format in file list";
    case teNoSearchMask: return "No search mask specified during transmit";
    case teNoMatchingFiles: return "No files matched search mask";
    case teNoSearchDirectory: return "Directory in search mask doesn't exist";
    case teCancelRequested: return "Cancel requested";
    case teFatalTimeout: return "Fatal time out";
    case teUnrecoverable: return "Unrecoverable event during protocol";
    case teTooManyErrors: return "Too many errors during protocol";
    case teSequenceError: return "Block sequence error in Xmodem";
    case teNoFileName: return "No filename specified in protocol receive";
    case teFileRejected: return "File was rejected";
    case teCantWriteFile: return "Cant write file";
    case teKermitTableFull: return "Kermit window table is full, fatal error";
    case teCarrierLost: return "Aborting due to carrier loss";
    case teNotSupported: return "Function not supported by protocol";
    case teProtocolAborted: return "Protocol aborted";
    // Null tells TransferErrorText to treat the code as a negated system error, so a new engine
    // code needs a case above to get its own text.
    default: return nullptr;
  }
}

}  // namespace

std::string TransferErrorText(int code) {
  if (code >= 0) return {};
  // The engine's codes go first because some, such as teDiskFull at -101, lie among the small
  // numbers that negated system errors use too.
  if (const char* known = KnownErrorText(code)) return known;
  // A negated system error: its text on one line, blanks single.
  char buffer[256];
  std::string text;
  // Walks the returned pointer, not buffer, since the GNU strerror_r may return a constant string
  // instead.
  for (const char* p = strerror_r(-code, buffer, sizeof buffer); *p; ++p) {
    // Without the cast, bytes above 127 would be negative where char is signed, and the letters of
    // a UTF-8 text would turn into blanks.
    const char c = static_cast<unsigned char>(*p) < 32 ? ' ' : *p;
    // Drops a blank at the start or after another blank: "a", CR, LF, "b" becomes "a b". At most
    // one blank can remain at the end, for the loop below.
    if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
    text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace tovrik
