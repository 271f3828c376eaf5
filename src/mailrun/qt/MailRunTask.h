// The mail run for the window: run on a thread of its own so that the window
// stays responsive, its progress and its end reported as signals on the thread
// that started it (the window's), and Cancel from the progress dialog.
#pragma once

#include <QObject>

#include <memory>
#include <thread>

#include "mailrun/MailRun.h"

namespace tovrik {

class TMailRunTask : public QObject {
  Q_OBJECT

 public:
  explicit TMailRunTask(QObject* parent = nullptr);
  // A run still going is cancelled and waited for; its Finished is not sent.
  ~TMailRunTask() override;

  bool Running() const { return running_; }

  // Starts the run and returns at once; false, starting nothing, while one runs.
  bool Start(const TMailTransferSettings& settings, TMailRunJob job);
  // Ends the running run as moCancelled (Finished follows); nothing while idle.
  void Cancel();

 signals:
  // At most about ten times a second: the phase, the bytes moved of its file,
  // its size when known (else 0) and the rate.
  void Progress(tovrik::TMailRunPhase phase, qint64 bytes, qint64 total, double bytesPerSecond);
  // Once per run, after the last Progress.
  void Finished(const tovrik::TMailRunResult& result);

 private:
  std::shared_ptr<TMailRun> run_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace tovrik
