// ZModem on the protocol engine: its settings, its defaults and the place of its
// framing and receiver. The component builds a TZmodemProtocol whenever its
// ProtocolType becomes ptZmodem and hands it the stored ZModem settings.
#pragma once

#include "transfer/ProtocolEngine.h"
#include "transfer/ZmodemSender.h"

#include <cstdint>

namespace tovrik {

// The local file management option; the values are the ZModem standard's
// ZMNEWL ... ZMPROT codes.
enum TZmodemFileOptions : uint8_t {
  zfoNoOption = 0,
  zfoWriteNewerLonger = 1,
  zfoWriteCrc = 2,
  zfoWriteAppend = 3,
  zfoWriteClobber = 4,
  zfoWriteNewer = 5,
  zfoWriteDifferent = 6,
  zfoWriteProtect = 7,
};

// Bit of the management option: skip a file that does not exist locally.
constexpr uint32_t kZmodemSkipNoFileBit = 0x80;
// Data block of ZModem, and with Zmodem8K.
constexpr uint32_t kZmodemBlockLength = 1024;
constexpr uint32_t kZmodem8KBlockLength = 8192;

// The ZModem settings the component stores (its published properties).
struct TZmodemSettings {
  bool ZmodemOptionOverride = false;  // use ZmodemFileOption instead of the sender's
  bool ZmodemSkipNoFile = false;
  TZmodemFileOptions ZmodemFileOption = zfoWriteNewer;
  bool ZmodemRecover = false;  // resume a partly received file
  bool Zmodem8K = false;       // 8192-byte blocks
  uint32_t ZmodemFinishRetry = 0;
  bool ZmodemEscControl = false;  // escape every control character
};

class TZmodemProtocol : public TTransferProtocol {
 public:
  TZmodemProtocol();

  TProtocolType Type() const override { return ptZmodem; }
  // bcmCrc32, 1024-byte blocks, Overhead 20, TurnDelay 0, FinishWait 364,
  // HandshakeWait 1092.
  void ApplyDefaults(TTransferSettings& settings) override;
  // Only the two CRCs.
  bool AcceptsBlockCheck(TBlockCheckMethod method) const override;
  // Takes the component's stored settings: options, retries, escaping, and the
  // block length (and the buffers) of Zmodem8K.
  void ApplySettings(const TZmodemSettings& zmodem, TTransferSettings& settings);

  void ReceiverPrepare(TransferState& st) override;
  TPassMode ReceiverStep(TransferState& st, const TStepEvent& ev) override;
  bool Done() const override { return done_; }
  const char* StateName() const override { return done_ ? "rzDone" : "rzRqstFile"; }
  void EnterErrorState(TransferState& st) override;
  void SendCancelSequence(TransferState& st) override;

  // ---- settings as the receiver uses them ----
  uint32_t ManagementOption = zfoWriteNewer;  // low 3 bits: option; bit 7: skip if absent
  uint32_t FinishRetryLimit = 3;
  bool OverrideOption = false;
  bool RecoverFile = false;
  bool EscapeAll = false;
  bool Use8K = false;
  uint32_t BlockLength = kZmodemBlockLength;
  // The data buffer of one subpacket and the send work buffer.
  std::vector<uint8_t> DataBuffer;
  std::vector<uint8_t> WorkBuffer;

  // The send direction (ZmodemSender.cpp), with this protocol's settings.
  TTransmitter* Transmitter() override;
  TZmodemSender Sender;

  // The framing fields (headers, escapes, CRCs, the attention string) and the
  // receiver's states and fields join here with the ZModem framing and receiver.

 private:
  void SizeBuffers();

  bool done_ = false;
};

}  // namespace tovrik
