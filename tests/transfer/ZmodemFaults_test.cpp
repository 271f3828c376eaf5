// A damaged line between lrzsz's sz and our receiver: a relay corrupts or drops
// bytes at a seeded rate in both directions. Every run ends with the file whole
// and finish code 0 (or a finished line, when the session failed only after the
// file), or with a non-zero finish code and a failed line in the history (or no
// file started at all); never a success with wrong bytes.
//
// The suite runs a few seeds per rate on a small file (FaultRunsFromEnv makes
// the long runs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "ZmodemSession.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TFaultPlan;
using test::TReceiverKind;
using test::TSessionOptions;
using test::TempDir;

struct TTally {
  int Completed = 0;
  int Failed = 0;
};

TTally RunRate(double rate, size_t runs, size_t size) {
  TTally tally;
  TempDir tmp;
  fs::create_directory(tmp / "src");
  std::mt19937_64 rng(static_cast<uint64_t>(rate * 1e9));
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  test::WriteFile(tmp / "src" / "line.bin", data);

  for (size_t run = 0; run < runs; ++run) {
    SCOPED_TRACE("rate " + std::to_string(rate) + ", seed " + std::to_string(run + 1));
    const fs::path dest = tmp / ("dest" + std::to_string(run));
    fs::create_directory(dest);
    TSessionOptions o;
    o.SzArgs = {"-b", "-q", "-8", "line.bin"};
    o.SzDir = tmp / "src";
    o.Dest = dest;
    o.History = dest.string() + ".his";
    o.Receiver = TReceiverKind::rkInProcess;
    TFaultPlan plan;
    plan.Rate = rate;
    plan.Seed = run + 1;
    o.Faults = plan;
    // 3 s: a lost reply costs a few seconds, not a minute (the long runs may ask
    // for the program's own 60 s with TOVRIK_ZMODEM_FAULT_WAIT=1092).
    const char* wait = std::getenv("TOVRIK_ZMODEM_FAULT_WAIT");
    o.HandshakeWait = wait && *wait ? std::atoi(wait) : 55;
    o.TimeoutMs = 600000;
    const auto began = std::chrono::steady_clock::now();
    const test::TSessionResult r = test::RunSession(o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << "  seed " << run + 1 << ": finish " << (r.Finish ? std::to_string(*r.Finish) : "none") << " after "
              << seconds << " s" << std::endl;
    const std::string history = fs::exists(o.History) ? test::ReadFile(o.History) : "";
    const fs::path got = dest / "LINE.BIN";
    EXPECT_TRUE(r.Finish.has_value()) << "the receiver never finished";
    if (!r.Finish) continue;
    if (*r.Finish == 0) {
      EXPECT_TRUE(fs::exists(got) && test::ReadFile(got) == data) << "finish 0 without the file whole";
      ++tally.Completed;
    } else if (history.find("receive finished OK") != std::string::npos) {
      // The file came through and the session failed after it (the sender
      // cancelled while the two were ending it): the file is whole.
      EXPECT_TRUE(fs::exists(got) && test::ReadFile(got) == data) << "a finished line without the file whole";
      ++tally.Completed;
    } else {
      const bool started = history.find("receive started") != std::string::npos;
      EXPECT_TRUE(!started || history.find("receive failed") != std::string::npos)
          << "finish " << *r.Finish << " without a failed line:\n" << history;
      ++tally.Failed;
    }
    fs::remove_all(dest);
  }
  return tally;
}

TEST(ZmodemFaults, DamagedLineEndsCleanly) {
  TOVRIK_NEED_PEER("lrzsz", "sz");
  const test::TFaultRuns f = test::FaultRunsFromEnv(3, 120000);
  for (double rate : f.Rates) {
    const TTally t = RunRate(rate, f.Runs, f.Size);
    std::cout << "rate " << rate << ": " << t.Completed << " completed, " << t.Failed << " failed cleanly, of "
              << f.Runs << " runs of " << f.Size << " bytes" << std::endl;
  }
}

}  // namespace
}  // namespace tovrik
