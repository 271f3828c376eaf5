/*
 * Checks the transfer history log: the text built for each event code, the file it is appended to,
 * and the rule that decides whether a failed file is deleted. Values() supplies one base record,
 * and the tests change just the fields they are about. HistoryLines turns such a record into text
 * without touching a file, so wording and arithmetic are checked there. UpdateLog goes further: it
 * appends to the history file and, for a failed receive, may remove the received file, so those
 * tests mostly work in a temporary folder. A log object also remembers whether its last write
 * failed, which makes the order of calls matter in the error test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"
#include "transfer/ProtocolLog.h"

namespace tovrik::test {
namespace {

// The base record gives 36000 bytes in 10 seconds, hence the 3600 CPS expected below. The cancel
// status matters only to the failed and skipped lines, which print its text; start and OK lines
// leave it out.
TTransferValues Values(TProtocolType type = ptZmodem) {
  TTransferValues v;
  v.ProtocolType = type;
  v.FileName = "/dl/PACKET.QWK";
  v.AnnouncedSize = 36000;
  v.ElapsedTickCount = 182;  // (182 + 9) * 92 / 1675 = 10 seconds
  v.TransferStatus = tsCancelRequested;
  return v;
}

TEST(ProtocolLog, LinesOfEachCodeByteForByte) {
  const std::string when = "24/12/2026 07:20:40";
  struct TCase {
    uint16_t Code;
    TProtocolType Type;
    const char* Lines;
  };
  // Line ends are mixed on purpose in the expected text: a start line ends in a bare \n, while a
  // result closes with \r\n and an empty \n line. A code outside the known ones, here 8, yields no
  // text at all.
  const TCase cases[] = {
      {LogReceiveStart, ptZmodem, "Zmodem receive started on  24/12/2026 07:20:40 : /dl/PACKET.QWK\n"},
      {LogTransmitStart, ptKermit, "Kermit transmit started on  24/12/2026 07:20:40 : /dl/PACKET.QWK\n"},
      {LogReceiveOk, ptZmodem,
       "Zmodem receive finished OK 24/12/2026 07:20:40 : /dl/PACKET.QWK\n"
       "   Elapsed time:   0:10   CPS: 3600   Size: 36000\r\n\n"},
      {LogTransmitOk, ptYmodemG,
       "YmodemG transmit finished OK 24/12/2026 07:20:40 : /dl/PACKET.QWK\n"
       "   Elapsed time:   0:10   CPS: 3600   Size: 36000\r\n\n"},
      {LogReceiveFail, ptZmodem, "Zmodem receive failed /dl/PACKET.QWK Cancel requested\r\n\n"},
      {LogReceiveSkip, ptXmodem1K, "Xmodem1K receive skipped /dl/PACKET.QWK Cancel requested\r\n\n"},
      {LogTransmitFail, ptAscii, "Ascii transmit failed /dl/PACKET.QWK Cancel requested\r\n\n"},
      {LogTransmitSkip, ptNoProtocol, "None transmit skipped /dl/PACKET.QWK Cancel requested\r\n\n"},
      {8, ptZmodem, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TProtocolLog::HistoryLines(c.Code, Values(c.Type), when), c.Lines) << c.Code;

  // The status text is inserted as it is, so its own trailing blank stays before the \r\n. With an
  // empty text the blank that separates it from the file name still remains.
  TTransferValues skipped = Values();
  skipped.TransferStatus = tsCantWrite;  // a text with a trailing blank
  EXPECT_EQ(TProtocolLog::HistoryLines(LogReceiveSkip, skipped, when),
            "Zmodem receive skipped /dl/PACKET.QWK File skipped \r\n\n");
  skipped.TransferStatus = tsAborted;  // no text
  EXPECT_EQ(TProtocolLog::HistoryLines(LogReceiveSkip, skipped, when), "Zmodem receive skipped /dl/PACKET.QWK \r\n\n");
}

// Seconds are (ticks + 9) * 92 / 1675 in whole numbers, and CPS is the size divided by them,
// rounded down. For 11960 ticks that is 657 seconds, shown as 10:57, and 36000 / 657 gives 54. At
// 0 ticks the seconds are 0, so the size stands in for a division that could not be done.
TEST(ProtocolLog, ElapsedTimeIsPaddedAndCpsIsTheSizeBelow18Ticks) {
  struct TCase {
    int64_t Ticks;
    const char* Line;
  };
  // Minutes are padded to three places and seconds to two. The last row is the first tick count
  // that reaches 60000 seconds; its four-digit minutes widen the line instead of being cut, and
  // its CPS rounds down to 0.
  const TCase cases[] = {
      {0, "   Elapsed time:   0:00   CPS: 36000   Size: 36000\r\n"},
      {17, "   Elapsed time:   0:01   CPS: 36000   Size: 36000\r\n"},  // 1 second, yet below 18 ticks
      {18, "   Elapsed time:   0:01   CPS: 36000   Size: 36000\r\n"},
      {1092, "   Elapsed time:   1:00   CPS: 600   Size: 36000\r\n"},
      {11960, "   Elapsed time:  10:57   CPS: 54   Size: 36000\r\n"},
      {109240, "   Elapsed time: 100:00   CPS: 6   Size: 36000\r\n"},
      {1092383, "   Elapsed time: 1000:00   CPS: 0   Size: 36000\r\n"},  // longer than the padding
  };
  for (const auto& c : cases) {
    TTransferValues v = Values();
    v.ElapsedTickCount = c.Ticks;
    const std::string lines = TProtocolLog::HistoryLines(LogReceiveOk, v, "now");
    // Drops the first line, which holds the date and file name, and compares the elapsed line
    // together with the empty line that closes the entry.
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), std::string(c.Line) + "\n") << c.Ticks;
  }
}

TEST(ProtocolLog, FileIsCreatedOnFirstUseAndAppended) {
  TempDir dir;
  TProtocolLog log;
  log.Folder = dir.path().string();
  // A fixed date text makes the file's content predictable.
  log.DateTimeText = [] { return std::string("D T"); };
  EXPECT_EQ(log.HistoryPath(), (dir / "TRANSFER.HIS").string());
  log.UpdateLog(LogReceiveStart, Values());
  EXPECT_EQ(ReadFile(dir / "TRANSFER.HIS"), "Zmodem receive started on  D T : /dl/PACKET.QWK\n");
  log.UpdateLog(LogReceiveSkip, Values());
  EXPECT_EQ(ReadFile(dir / "TRANSFER.HIS"),
            "Zmodem receive started on  D T : /dl/PACKET.QWK\n"
            "Zmodem receive skipped /dl/PACKET.QWK Cancel requested\r\n\n");

  // The size is taken before logging is switched off, so an unchanged size proves that the later
  // call appended nothing.
  const auto size = std::filesystem::file_size(dir / "TRANSFER.HIS");
  log.HistoryName.clear();  // off
  log.UpdateLog(LogReceiveStart, Values());
  EXPECT_EQ(std::filesystem::file_size(dir / "TRANSFER.HIS"), size);
}

TEST(ProtocolLog, DeleteRulesForAFailedFile) {
  struct TCase {
    TDeleteFailed Rule;
    TProtocolType Type;
    int Error;
    bool Deleted;
  };
  // Error -6012 keeps the file even under dfAlways, and dfNonRecoverable spares a ZModem file that
  // it would delete for Xmodem.
  const TCase cases[] = {
      {dfNonRecoverable, ptZmodem, -6005, false},  // the program's rule: a ZModem file stays
      {dfNonRecoverable, ptXmodem, -6005, true},
      {dfNonRecoverable, ptXmodem, -6012, false},
      {dfAlways, ptZmodem, -6005, true},
      {dfAlways, ptZmodem, -6012, false},
      {dfNever, ptXmodem, -6005, false},
  };
  // Each case gets its own folder and a fresh file, because a deletion in one case would otherwise
  // decide the next. The skipped line is logged first, while the file still exists to show that it
  // survives.
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "part", "abc");
    TProtocolLog log;
    log.Folder = dir.path().string();
    log.DeleteFailed = c.Rule;
    TTransferValues v = Values(c.Type);
    v.FileName = (dir / "part").string();
    v.TransferError = c.Error;
    log.UpdateLog(LogReceiveSkip, v);
    EXPECT_TRUE(std::filesystem::exists(dir / "part")) << "only a failed line deletes";
    log.UpdateLog(LogReceiveFail, v);
    EXPECT_EQ(!std::filesystem::exists(dir / "part"), c.Deleted) << c.Rule << " " << c.Type << " " << c.Error;
  }
  EXPECT_EQ(TProtocolLog().DeleteFailed, dfNonRecoverable);
}

// The first failure throws, further ones stay silent, and a successful write arms the report
// again. The folder is therefore removed, created and removed in this order.
TEST(ProtocolLog, AFileThatCannotBeWrittenIsReportedOnceUntilItWorksAgain) {
  TempDir dir;
  TProtocolLog log;
  log.Folder = (dir / "gone").string();
  try {
    log.UpdateLog(LogReceiveStart, Values());
    FAIL() << "no error for a missing folder";
  } catch (const EHistoryLogError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(log.UpdateLog(LogReceiveOk, Values())) << "reported once";
  std::filesystem::create_directory(dir / "gone");
  EXPECT_NO_THROW(log.UpdateLog(LogReceiveOk, Values()));
  std::filesystem::remove_all(dir / "gone");
  EXPECT_THROW(log.UpdateLog(LogReceiveOk, Values()), EHistoryLogError) << "a new failure after a success";

  // On Linux /dev/full can be opened but refuses written data, so this error comes from the write
  // or flush and not from the open.
  TProtocolLog full;
  full.HistoryName = "/dev/full";
  EXPECT_THROW(full.UpdateLog(LogReceiveStart, Values()), EHistoryLogError) << "a full disk";
}

// The order of the date parts, the separators and the hour depend on locale and time zone, so only
// a blank and a colon are expected.
TEST(ProtocolLog, DateAndTimeFollowTheLocale) {
  // 2001-09-09 01:46:40 UTC, in whatever zone the machine has.
  const std::string text = LocaleDateTime(1000000000);
  EXPECT_NE(text.find(' '), std::string::npos) << text;
  EXPECT_NE(text.find(':'), std::string::npos) << text;
}

}  // namespace
}  // namespace tovrik::test
