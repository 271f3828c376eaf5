#include <gtest/gtest.h>

#include <cerrno>

#include "transfer/ProtocolEngine.h"
#include "transfer/TransferCodes.h"

namespace tovrik {
namespace {

TEST(TransferCodes, StatusAndErrorTexts) {
  EXPECT_STREQ(TransferStatusText(4700), "OK");
  EXPECT_STREQ(TransferStatusText(4707), "File skipped ");
  EXPECT_STREQ(TransferStatusText(4711), "Duplicate block received and ignored ");
  EXPECT_STREQ(TransferStatusText(4723), "B+ host is resuming");
  // Statuses without a text give an empty string, not null, which EXPECT_STREQ would tell apart.
  for (int32_t internal : {4724, 4725, 4726, 4730}) EXPECT_STREQ(TransferStatusText(internal), "") << internal;

  EXPECT_EQ(TransferErrorText(-103), "File/device not open");
  EXPECT_EQ(TransferErrorText(-5001), "No more trigger slots");
  EXPECT_EQ(TransferErrorText(-6012), "Cant write file");
  EXPECT_EQ(TransferErrorText(-6016), "Protocol aborted");
  EXPECT_EQ(TransferErrorText(-ENOENT), "No such file or directory") << "a negated system error";
  EXPECT_EQ(TransferErrorText(0), "");
  EXPECT_EQ(EProtocolError(-1005).what(), std::string("ComPort component not assigned"));
}

TEST(TransferCodes, FinishCodeOfTheLastStatus) {
  const std::pair<int32_t, int> cases[] = {
      {4703, -6011}, {4707, -6012}, {4708, -6006}, {4712, -6007}, {4713, -6005},
      {4716, -6009}, {4717, -6014}, {4730, -6016}, {4700, 0},     {4709, 0},
      {4705, 0},     {4726, 0},
  };
  for (const auto& [status, code] : cases) EXPECT_EQ(FinishCodeForStatus(status), code) << status;
}

TEST(TransferCodes, NamesOfProtocolsAndBlockChecks) {
  EXPECT_STREQ(ProtocolName(ptZmodem), "Zmodem");
  EXPECT_STREQ(ProtocolName(ptXmodemCRC), "XmodemCRC");
  EXPECT_STREQ(ProtocolName(ptNoProtocol), "None");
  EXPECT_STREQ(BlockCheckName(bcmCrc32), "Crc32");
  EXPECT_STREQ(BlockCheckName(bcmCrcK), "CrcKermit");
  EXPECT_STREQ(BlockCheckName(bcmNone), "No check");
}

TEST(TransferCodes, TicksSecondsAndTheTimeEstimate) {
  EXPECT_EQ(TicksToSeconds(0), 0);
  // At 18.2 ticks a second, 9 ticks are 0.49 s and 10 are 0.55 s: the result is rounded to the
  // nearest second.
  EXPECT_EQ(TicksToSeconds(9), 0);
  EXPECT_EQ(TicksToSeconds(10), 1);
  EXPECT_EQ(TicksToSeconds(182), 10);
  EXPECT_EQ(TicksToSeconds(1092), 60);

  TTransferValues v;
  v.Cps = 1920;  // 19200 baud
  v.BlockLength = 1024;
  v.Overhead = 20;
  // 1920 * (102400 / 1044) / 100 = 1920 * 98 / 100 = 1881 bytes a second
  EXPECT_EQ(EstimateTransferSeconds(v, 1881 * 60), 60);
  // The delay counts as the 1920 bytes the line could have carried meanwhile: 1024 + 20 + 1920 =
  // 2964.
  v.TurnDelay = 1000;  // a second per block: 1920 * (102400 / 2964) / 100 = 652
  EXPECT_EQ(EstimateTransferSeconds(v, 652 * 10), 10);
  EXPECT_EQ(EstimateTransferSeconds(v, 0), 0);
  // A rate of zero gives 0 instead of a division by it.
  v.Cps = 0;
  EXPECT_EQ(EstimateTransferSeconds(v, 1000), 0);
}

// On a socket the line speed says nothing: once a second of data has passed,
// the figures come from the rate measured (the bytes of this transfer, not of
// a resumed start); the throughput is never 0 once bytes have moved.
TEST(TransferCodes, TheMeasuredRateStandsInForTheLineSpeed) {
  TransferState st;
  st.Cps = 11520;  // 115200 baud: a socket's nominal figure
  st.Settings.BlockLength = 8192;
  st.Settings.Overhead = 20;
  st.AnnouncedSize = 10 << 20;
  st.BytesTransferred = 1 << 20;
  st.ElapsedTicks = 9;  // half a second: too soon to measure
  EXPECT_EQ(SnapshotValues(st).Cps, 11520u);
  st.ElapsedTicks = 18;  // a second: 1 MiB a second
  EXPECT_EQ(SnapshotValues(st).Cps, 1u << 20);
  st.InitialOffset = 512 << 10;  // half of it was there before
  const TTransferValues v = SnapshotValues(st);
  EXPECT_EQ(v.Cps, 512u << 10);
  // 9 MiB left at 512 KiB a second, less the framing's share: 18 s.
  EXPECT_EQ(EstimateTransferSeconds(v, v.BytesLeft), 18);
  EXPECT_EQ(TransferRate(5000, 0), 5000);
  EXPECT_EQ(TransferRate(5000, 17), 5000);
  EXPECT_EQ(TransferRate(5000, 182), 500);
}

}  // namespace
}  // namespace tovrik
