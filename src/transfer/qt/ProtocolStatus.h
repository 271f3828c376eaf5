// TProtocolStatus: the window that shows a running transfer, captioned
// "Protocol Status": protocol, block check, file, sizes and blocks, errors,
// estimated, elapsed and remaining time, throughput, efficiency, the status
// text, a progress bar, and "Cancel", which cancels the transfer.
//
// The protocol's first status notification shows it, every other one refreshes
// it, the last hides it. Closing it only hides it; the transfer goes on.
#pragma once

#include "transfer/ProtocolComponent.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovrik {

class TProtocolStatus : public QDialog, public TAbstractStatus {
 public:
  explicit TProtocolStatus(QWidget* parent = nullptr);

  // The protocol whose transfer Cancel ends; also the one that last updated it.
  TCustomProtocol* Protocol() const { return protocol_; }
  void SetProtocol(TCustomProtocol* protocol) { protocol_ = protocol; }

  void UpdateDisplay(TCustomProtocol& protocol, bool first, bool last) override;

 private:
  void ShowValues(const TCustomProtocol& protocol);
  QLabel* AddRow(const char* caption, const char* name);

  TCustomProtocol* protocol_ = nullptr;
  QLabel* lblProtocol_ = nullptr;
  QLabel* lblBlockCheck_ = nullptr;
  QLabel* lblFileName_ = nullptr;
  QLabel* lblFileSize_ = nullptr;
  QLabel* lblBlockSize_ = nullptr;
  QLabel* lblTotalBlocks_ = nullptr;
  QLabel* lblBytesDone_ = nullptr;
  QLabel* lblBytesLeft_ = nullptr;
  QLabel* lblBlocksDone_ = nullptr;
  QLabel* lblBlocksLeft_ = nullptr;
  QLabel* lblBlockErrors_ = nullptr;
  QLabel* lblTotalErrors_ = nullptr;
  QLabel* lblEstimatedTime_ = nullptr;
  QLabel* lblElapsedTime_ = nullptr;
  QLabel* lblRemainingTime_ = nullptr;
  QLabel* lblThroughput_ = nullptr;
  QLabel* lblEfficiency_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QProgressBar* barProgress_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

// The file name as the window shows it: without its directory, and cut to 18
// characters followed by "..." when longer.
std::string StatusFileName(const std::string& path);

}  // namespace tovrik
