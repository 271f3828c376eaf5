/*
 * Runs queued imports one at a time: Enqueue adds a job and wakes Run, which takes the oldest, has
 * ImportOne import it and passes the outcome to done_. The mutex guards the queue and the stop
 * flag but is not held during an import, so Enqueue and Stop need not wait for one. Stopping is
 * final, as nothing clears the flag.
 */
#include "store/ImportWorker.h"

#include "qwk/QWKControl.h"

namespace tovrik {

// The header declares thread_ last, so the mutex, queue and flag exist before Run uses them.
TImportWorker::TImportWorker(std::filesystem::path storeFile, TDone done, TProgress progress)
    : storeFile_(std::move(storeFile)),
      done_(std::move(done)),
      progress_(std::move(progress)),
      thread_([this] { Run(); }) {}

// The callbacks can still run during the join, so what they use must outlive this object.
TImportWorker::~TImportWorker() {
  Stop();
  thread_.join();
}

void TImportWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
}

void TImportWorker::Enqueue(const std::filesystem::path& packetDir, const std::string& packetPath) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({packetDir, packetPath});
  }
  wake_.notify_all();
}

void TImportWorker::Run() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const TImportOutcome outcome = ImportOne(job);
    if (done_) done_(outcome);
  }
}

TImportOutcome TImportWorker::ImportOne(const TJob& job) {
  TImportOutcome outcome;
  outcome.PacketDir = job.PacketDir;
  try {
    TMailStore store(storeFile_);
    TImportOptions options;
    options.PacketPath = job.PacketPath;
    options.Progress = [this, &job](int64_t done, int64_t total) {
      if (progress_) progress_(job.PacketDir, done, total);
      std::lock_guard<std::mutex> lock(mutex_);
      return !stopping_;
    };
    outcome.Result = store.Import(job.PacketDir, options);
    if (outcome.Result->Cancelled) {
      outcome.Result.reset();
      outcome.Error = "The import was stopped.";
    }
  } catch (const EStoreError& e) {
    outcome.Error = e.what();
    outcome.Fault = e.Fault();
  } catch (const std::exception& e) {
    outcome.Error = job.PacketDir.string() + ": " + e.what();
  }
  return outcome;
}

}  // namespace tovrik
