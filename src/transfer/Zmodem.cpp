/*
 * Holds the setup part of the ZModem protocol: it fills in the engine's defaults, takes over the
 * stored options and keeps DataBuffer as long as BlockLength.
 */
#include "transfer/Zmodem.h"

namespace tovrik {

TZmodemProtocol::TZmodemProtocol() { SizeBuffers(); }

void TZmodemProtocol::SizeBuffers() {
  DataBuffer.assign(BlockLength, 0);
}

void TZmodemProtocol::ApplyDefaults(TTransferSettings& settings) {
  settings.BlockCheckMethod = bcmCrc32;
  settings.BlockLength = BlockLength;
  settings.Overhead = 20;
  settings.TurnDelay = 0;
  settings.FinishWait = 364;
  settings.HandshakeWait = 1092;
}

bool TZmodemProtocol::AcceptsBlockCheck(TBlockCheckMethod method) const {
  return method == bcmCrc16 || method == bcmCrc32;
}

void TZmodemProtocol::ApplySettings(const TZmodemSettings& zmodem, TTransferSettings& settings) {
  OverrideOption = zmodem.ZmodemOptionOverride;
  // The option and the skip flag share one number: option 5 with bit 7 set gives 133.
  ManagementOption = zmodem.ZmodemFileOption | (zmodem.ZmodemSkipNoFile ? ZMSKNOLOC : 0);
  RecoverFile = zmodem.ZmodemRecover;
  FinishRetryLimit = zmodem.ZmodemFinishRetry;
  EscapeAll = zmodem.ZmodemEscControl;
  const uint32_t length = zmodem.Zmodem8K ? kZmodem8KBlockLength : kZmodemBlockLength;
  // Resizing clears the buffer, so it happens only when the block length really changes.
  if (length != BlockLength) {
    BlockLength = length;
    SizeBuffers();
  }
  settings.BlockLength = BlockLength;
}

}  // namespace tovrik
