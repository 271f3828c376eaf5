// Imports packets into the store on a thread of its own, one after another, so
// that opening a packet never waits for the store. The worker has its own
// connection to the store file; the interface's TMailStore goes on reading and
// sees each packet whole when its import commits.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/MailStore.h"

namespace tovrik {

struct TImportOutcome {
  std::filesystem::path PacketDir;
  std::optional<TImportResult> Result;  // none when it failed
  std::string Error;                    // why, one sentence (the store's or the packet's)
  std::optional<TStoreFault> Fault;     // for a failure of the store itself
};

class TImportWorker {
 public:
  // Called on the worker's thread when an import has ended (a Qt caller posts
  // it on to its own thread).
  using TDone = std::function<void(const TImportOutcome&)>;
  // Called on the worker's thread after every message of an import.
  using TProgress = std::function<void(const std::filesystem::path& packetDir, int64_t done, int64_t total)>;

  TImportWorker(std::filesystem::path storeFile, TDone done, TProgress progress = {});
  // Stop(), then waits for the worker's thread to end.
  ~TImportWorker();
  TImportWorker(const TImportWorker&) = delete;
  TImportWorker& operator=(const TImportWorker&) = delete;

  // Queues an unpacked packet folder; packetPath is the packet file to
  // remember for opening it again (empty: the folder).
  void Enqueue(const std::filesystem::path& packetDir, const std::string& packetPath = {});
  // Stops the import under way at its next message (it keeps nothing; its
  // outcome says it was stopped) and drops those waiting. Returns at once.
  void Stop();

 private:
  struct TJob {
    std::filesystem::path PacketDir;
    std::string PacketPath;
  };
  void Run();
  TImportOutcome ImportOne(const TJob& job);

  std::filesystem::path storeFile_;
  TDone done_;
  TProgress progress_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovrik
