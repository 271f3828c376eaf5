/*
 * Builds the window of a running transfer and refills it from the protocol's current values. The
 * constructor lays out caption and value rows, a progress bar and Cancel; after that, each update
 * passes through UpdateDisplay, which remembers the protocol and lets its two flags decide between
 * hiding, refreshing and showing. No figures are kept between updates: block counts, rates and
 * percentages are worked out afresh from the values, and the remembered protocol is what Cancel
 * acts on.
 */
#include "transfer/qt/ProtocolStatus.h"

#include "platform/qt/Dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


namespace tovrik {

namespace {

// Shared by the cut in StatusFileName and the label width in AddRow, so the window's width follows
// a change here.
constexpr size_t kShownNameLength = 18;

QString Number(int64_t n) { return QString::number(n); }

}  // namespace

// A path without a slash is taken whole, and one that ends in a slash gives an empty name. A name
// of exactly 18 stays as it is; "/dl/ABCDEFGHIJKLMNOPQRSTUV" becomes "ABCDEFGHIJKLMNOPQR...".
std::string StatusFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > kShownNameLength) name = name.substr(0, kShownNameLength) + "...";
  return name;
}

TProtocolStatus::TProtocolStatus(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ProtocolStatus1"));
  setWindowTitle(QStringLiteral("Protocol Status"));
  setModal(false);

  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // The form must go in first, before any AddRow call, because AddRow finds it by its position.
  outer->addLayout(form);
  setLayout(outer);

  lblProtocol_ = AddRow("Protocol:", "lblProtocol");
  lblBlockCheck_ = AddRow("Block check:", "lblBlockCheck");
  lblFileName_ = AddRow("File name:", "lblFileName");
  lblFileSize_ = AddRow("File size:", "lblFileSize");
  lblBlockSize_ = AddRow("Block size:", "lblBlockSize");
  lblTotalBlocks_ = AddRow("Total blocks:", "lblTotalBlocks");
  lblBytesDone_ = AddRow("Bytes transferred:", "lblBytesTransferred");
  lblBytesLeft_ = AddRow("Bytes remaining:", "lblBytesRemaining");
  lblBlocksDone_ = AddRow("Blocks transferred:", "lblBlocksTransferred");
  lblBlocksLeft_ = AddRow("Blocks remaining:", "lblBlocksRemaining");
  lblBlockErrors_ = AddRow("Block errors:", "lblBlockErrors");
  lblTotalErrors_ = AddRow("Total errors:", "lblTotalErrors");
  lblEstimatedTime_ = AddRow("Estimated time:", "lblEstimatedTime");
  lblElapsedTime_ = AddRow("Elapsed time:", "lblElapsedTime");
  lblRemainingTime_ = AddRow("Remaining time:", "lblRemainingTime");
  lblThroughput_ = AddRow("Throughput:", "lblThroughput");
  lblEfficiency_ = AddRow("Efficiency:", "lblEfficiency");
  lblStatus_ = AddRow("Status:", "lblStatus");

  barProgress_ = new QProgressBar(this);
  barProgress_->setObjectName(QStringLiteral("barProgress"));
  barProgress_->setRange(0, 100);
  outer->addWidget(barProgress_);

  btnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnCancel_);
  buttons->addStretch();
  outer->addLayout(buttons);
  // The pointer is read at the click, so Cancel reaches the protocol last set or updated and does
  // nothing while there is none. The window stays up until the last update hides it.
  connect(btnCancel_, &QPushButton::clicked, this, [this] {
    RunHandler([this] {
      if (protocol_) protocol_->AbortTransfer();
    });
  });
}

QLabel* TProtocolStatus::AddRow(const char* caption, const char* name) {
  auto* value = new QLabel(this);
  value->setObjectName(QString::fromLatin1(name));
  // Room for the longest file name shown (18 characters and "..."), so the window
  // keeps its size while the values change.
  value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QString(kShownNameLength + 3, QLatin1Char('m'))));
  // The cast is unchecked: item 0 of the window's layout must remain the form.
  static_cast<QFormLayout*>(layout()->itemAt(0)->layout())->addRow(QString::fromLatin1(caption), value);
  return value;
}

void TProtocolStatus::UpdateDisplay(TCustomProtocol& protocol, bool first, bool last) {
  protocol_ = &protocol;
  // Tested before anything else, so an update that is both first and last shows nothing. The
  // protocol pointer is kept even then.
  if (last) {
    hide();
    return;
  }
  ShowValues(protocol);
  // Later updates don't call show(), so a window the user has closed stays closed while its values
  // go on changing.
  if (first) {
    CenterOn(*this, parentWidget());
    show();
  }
}

void TProtocolStatus::ShowValues(const TCustomProtocol& protocol) {
  const TTransferValues& v = protocol.Values();
  // A block length of zero would divide by zero below; with 1 instead, the block rows count bytes.
  // The divisions keep whole blocks only: 2500 bytes at 1024 give 2.
  const int64_t block = v.BlockLength > 0 ? v.BlockLength : 1;
  const int64_t elapsed = TicksToSeconds(v.ElapsedTickCount);
  const int64_t throughput = TransferRate(v.BytesDone, v.ElapsedTickCount);

  lblProtocol_->setText(QString::fromLatin1(ProtocolName(v.ProtocolType)));
  lblBlockCheck_->setText(QString::fromLatin1(BlockCheckName(v.BlockCheckMethod)));
  lblFileName_->setText(QString::fromStdString(StatusFileName(v.FileName)));
  lblFileSize_->setText(Number(v.AnnouncedSize));
  lblBlockSize_->setText(Number(v.BlockLength));
  lblTotalBlocks_->setText(Number(v.AnnouncedSize / block));
  lblBytesDone_->setText(Number(v.BytesDone));
  lblBytesLeft_->setText(Number(v.BytesLeft));
  lblBlocksDone_->setText(Number(v.BytesDone / block));
  lblBlocksLeft_->setText(Number(v.BytesLeft / block));
  lblBlockErrors_->setText(Number(v.BlockErrorCount));
  lblTotalErrors_->setText(Number(v.TotalErrorCount));
  lblEstimatedTime_->setText(QString::fromStdString(MinutesSeconds(EstimateTransferSeconds(v, v.AnnouncedSize))));
  lblElapsedTime_->setText(QString::fromStdString(MinutesSeconds(elapsed)));
  lblRemainingTime_->setText(QString::fromStdString(MinutesSeconds(EstimateTransferSeconds(v, v.BytesLeft))));
  lblThroughput_->setText(QStringLiteral("%1 CPS").arg(throughput));
  // Multiplying first keeps the fraction that integer division would drop: 950 of 1000 gives 95,
  // not 0. An unset line rate shows 0%.
  lblEfficiency_->setText(QStringLiteral("%1%").arg(v.Cps > 0 ? throughput * 100 / v.Cps : 0));
  lblStatus_->setText(QString::fromStdString(protocol.StatusText()));
  // 1500 of 2000 bytes gives 75. The cap matters because QProgressBar ignores a value outside its
  // range and would keep the old one; an unknown size leaves the bar at 0.
  barProgress_->setValue(v.AnnouncedSize > 0 ? static_cast<int>(std::min<int64_t>(v.BytesDone * 100 / v.AnnouncedSize, 100)) : 0);
}

}  // namespace tovrik
