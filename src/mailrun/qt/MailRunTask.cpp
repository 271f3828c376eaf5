/*
 * Runs one mail run at a time on a worker thread and brings progress and the result back as queued
 * calls on the task's own thread. Start, Cancel, the destructor and the queued end of a run share
 * run_, thread_ and running_, while the worker uses captured copies.
 */
#include "mailrun/qt/MailRunTask.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace tovrik {

TMailRunTask::TMailRunTask(QObject* parent) : QObject(parent) {}

TMailRunTask::~TMailRunTask() {
  // Cancelling first keeps the join below from waiting for the whole run.
  if (run_) run_->Cancel();
  // What the thread queued for this object is dropped with it.
  if (thread_.joinable()) thread_.join();
}

bool TMailRunTask::Start(const TMailTransferSettings& settings, TMailRunJob job) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  run_ = std::make_shared<TMailRun>(settings);
  QPointer<TMailRunTask> self(this);
  run_->OnProgress = [self](TMailRunPhase phase, const TTransferProgress& progress) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, phase, progress] {
          if (self) emit self->Progress(phase, progress.Bytes, progress.Total, progress.BytesPerSecond);
        },
        Qt::QueuedConnection);
  };
  thread_ = std::thread([self, run = run_, job = std::move(job)]() mutable {
    const TMailRunResult result = run->Run(job);
    std::fill(job.Password.begin(), job.Password.end(), '\0');
    QMetaObject::invokeMethod(
        self.data(),
        [self, result] {
          if (!self) return;
          // Queueing this call is the worker's last step, so the join is short. The state is reset
          // before Finished goes out, so a directly connected slot may call Start again.
          self->thread_.join();
          self->running_ = false;
          self->run_.reset();
          emit self->Finished(result);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void TMailRunTask::Cancel() {
  if (run_) run_->Cancel();
}

}  // namespace tovrik
