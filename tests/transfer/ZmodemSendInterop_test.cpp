// tovrik-cli sz against Debian's lrzsz rz: files of the sizes that matter, a
// batch, the receiver's own options, and a line that damages or drops bytes in
// both directions, where every run ends with the files byte for byte or with a
// failure on both sides, never with a success on a wrong file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "transfer/ZmodemPeers.h"

namespace tovrik::test {
namespace {

namespace fs = std::filesystem;

// Generous: a damaged line waits for lrzsz's own timeouts (ten seconds each).
constexpr int kRunMs = 300000;

std::string RandomData(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

// Lines of text with CR LF, as a reply packet's neighbours would be.
std::string TextData(size_t n) {
  std::string s;
  for (int line = 0; s.size() < n; ++line) s += "Line " + std::to_string(line) + " of a message, @ and ~ and 0x18.\r\n";
  s.resize(n);
  return s;
}

struct TSession {
  int SenderExit = -1;
  int ReceiverExit = -1;
  std::string SenderErr;
  std::string ReceiverErr;
  std::string History;
  uint64_t Faults = 0;
};

// The sender's and the receiver's programs on the two ends of a relay.
TSession RunSession(const std::vector<std::string>& sender, const std::vector<std::string>& receiver,
                    const fs::path& senderDir, const fs::path& receiverDir, const TFaultPlan& plan) {
  TSession s;
  TSocketPair senderLine, receiverLine;
  const fs::path senderErr = senderDir / "sender.err";
  TFaultRelay relay(senderLine.A, receiverLine.A, plan);
  TChild tx(sender, senderLine.B, senderLine.B, senderDir.string(), senderErr.string());
  TChild rx(receiver, receiverLine.B, receiverLine.B, receiverDir.string(), (senderDir / "receiver.err").string());
  senderLine.CloseB();
  receiverLine.CloseB();
  s.SenderExit = tx.Wait(kRunMs);
  s.ReceiverExit = rx.Wait(kRunMs);
  s.Faults = relay.Faults(0) + relay.Faults(1);
  s.SenderErr = ReadFile(senderErr);
  s.ReceiverErr = ReadFile(senderDir / "receiver.err");
  if (fs::exists(senderDir / "TRANSFER.HIS")) s.History = ReadFile(senderDir / "TRANSFER.HIS");
  return s;
}

class ZmodemSendInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVRIK_NEED_PEER("lrzsz", "rz");
    fs::create_directory(out / "recv");
  }
  std::string Add(const std::string& name, const std::string& data) {
    WriteFile(out / name, data);
    return name;
  }
  // Into lrzsz's rz with rzArgs, or, with ours, into tovrik-cli rz.
  TSession Send(const std::vector<std::string>& files, const std::vector<std::string>& rzArgs = {},
                const TFaultPlan& plan = {}, bool ours = false, const std::vector<std::string>& szArgs = {}) {
    std::vector<std::string> sender = {TOVRIK_CLI_PATH, "sz", "--log", "TRANSFER.HIS"};
    sender.insert(sender.end(), szArgs.begin(), szArgs.end());
    sender.insert(sender.end(), files.begin(), files.end());
    std::vector<std::string> receiver = ours ? std::vector<std::string>{TOVRIK_CLI_PATH, "rz"}
                                             : std::vector<std::string>{"rz"};
    receiver.insert(receiver.end(), rzArgs.begin(), rzArgs.end());
    return RunSession(sender, receiver, out.path(), out / "recv", plan);
  }
  // As sent (tovrik-cli rz writes the name in capitals).
  bool Arrived(const std::string& name, bool ours = false) {
    std::string stored = name;
    if (ours) std::transform(stored.begin(), stored.end(), stored.begin(), [](unsigned char c) { return std::toupper(c); });
    return fs::exists(out / "recv" / stored) && ReadFile(out / "recv" / stored) == ReadFile(out / name);
  }
  TempDir out;
};

TEST_F(ZmodemSendInterop, FilesOfEverySizeArriveWhole) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one", "x"},
      {"b1023", RandomData(1023, 1)},
      {"b1024", RandomData(1024, 2)},
      {"b1025", RandomData(1025, 3)},
      {"b8191", RandomData(8191, 4)},
      {"b8192", RandomData(8192, 5)},
      {"b8193", RandomData(8193, 6)},
      {"b16384", RandomData(16384, 12)},
      {"random.bin", RandomData(1 << 20, 7)},
      {"text.txt", TextData(1 << 20)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    Add(name, data);
    const TSession s = Send({name});
    EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
    EXPECT_EQ(s.ReceiverExit, 0);
    EXPECT_TRUE(Arrived(name));
    EXPECT_NE(s.SenderErr.find(std::string(name) + ": " + std::to_string(data.size()) + " bytes, sent"), std::string::npos)
        << s.SenderErr;
  }
}

TEST_F(ZmodemSendInterop, SixtyFourMebibytes) {
  Add("big.bin", RandomData(64 << 20, 8));
  const TSession s = Send({"big.bin"});
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_EQ(s.ReceiverExit, 0);
  EXPECT_TRUE(Arrived("big.bin"));
}

// A batch of three, then the same batch again: the receiver keeps what it has
// (ZSKIP, the batch goes on), and with -y it overwrites; with -e it asks for
// escaped control bytes.
TEST_F(ZmodemSendInterop, BatchesSkipsAndTheReceiversOptions) {
  const std::vector<std::string> batch = {Add("one.rep", RandomData(5000, 9)), Add("two.txt", TextData(3000)),
                                          Add("three", RandomData(70000, 10))};
  TSession s = Send(batch);
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_EQ(s.ReceiverExit, 0);
  for (const std::string& f : batch) EXPECT_TRUE(Arrived(f)) << f;

  WriteFile(out / "recv" / "two.txt", "older");
  s = Send(batch);
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_NE(s.SenderErr.find("two.txt: 3000 bytes, skipped (File skipped)"), std::string::npos) << s.SenderErr;
  EXPECT_NE(s.History.find("Zmodem transmit skipped two.txt"), std::string::npos) << s.History;
  EXPECT_EQ(ReadFile(out / "recv" / "two.txt"), "older");

  s = Send(batch, {"-y"});
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_TRUE(Arrived("two.txt"));

  // Asked to, the receiver continues a file that was cut off.
  const std::string three = ReadFile(out / "three");
  WriteFile(out / "recv" / "three", three.substr(0, 30000));
  s = Send({"three"}, {}, {}, false, {"--resume"});
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_TRUE(Arrived("three"));

  fs::remove_all(out / "recv");
  fs::create_directory(out / "recv");
  s = Send(batch, {"-e"});
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_EQ(s.ReceiverExit, 0);
  for (const std::string& f : batch) EXPECT_TRUE(Arrived(f)) << f;
}

// Both ends the program's own: the sizes around the block lengths and a batch.
TEST_F(ZmodemSendInterop, OurReceiverTakesWhatOurSenderSends) {
  std::vector<std::string> files;
  for (const size_t size : {size_t{0}, size_t{1023}, size_t{1025}, size_t{8192}, size_t{8193}, size_t{1} << 20})
    files.push_back(Add(std::string("f").append(std::to_string(size)), RandomData(size, static_cast<unsigned>(size))));
  files.push_back(Add("text.txt", TextData(100000)));
  const TSession s = Send(files, {}, {}, true);
  EXPECT_EQ(s.SenderExit, 0) << s.SenderErr;
  EXPECT_EQ(s.ReceiverExit, 0);
  for (const std::string& f : files) EXPECT_TRUE(Arrived(f, true)) << f;
}

// A file the sender cannot read ends the session at once on both sides, with
// the system's reason.
TEST_F(ZmodemSendInterop, AMissingFileFailsOnBothSides) {
  const TSession s = Send({"not-there"});
  EXPECT_EQ(s.SenderExit, 1);
  EXPECT_NE(s.SenderErr.find("No such file or directory"), std::string::npos) << s.SenderErr;
  EXPECT_NE(s.ReceiverExit, 0);
}

// The rule of a damaged line, at three rates, both directions damaged: the file
// arrives byte for byte with success on both sides, or both sides fail. With
// TOVRIK_ZMODEM_FAULT_SENDER=lrzsz the same runs go from lrzsz's sz, to compare.
TEST_F(ZmodemSendInterop, ADamagedLineGivesTheFileOrAFailure) {
  // Most of the time goes to rz's own timeouts after a lost reply (ten seconds
  // each); a small file keeps their number down.
  const TFaultRuns f = FaultRunsFromEnv(2, 65536);
  const char* peer = std::getenv("TOVRIK_ZMODEM_FAULT_SENDER");
  const bool theirs = peer && std::string(peer) == "lrzsz";
  Add("damaged.bin", RandomData(f.Size, 11));
  for (const double rate : f.Rates) {
    int completed = 0, failed = 0;
    for (size_t run = 0; run < f.Runs; ++run) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " run " << run);
      fs::remove_all(out / "recv");
      fs::create_directory(out / "recv");
      fs::remove(out / "TRANSFER.HIS");
      TFaultPlan plan;
      plan.Rate = rate;
      plan.Seed = 1000 + run + static_cast<uint64_t>(rate * 1e6);
      // TOVRIK_ZMODEM_FAULT_VERBOSE=1 shows rz's account of a failed run.
      const std::vector<std::string> rz = std::getenv("TOVRIK_ZMODEM_FAULT_VERBOSE") ? std::vector<std::string>{"-vv"}
                                                                                      : std::vector<std::string>{};
      std::vector<std::string> receiver = {"rz"};
      receiver.insert(receiver.end(), rz.begin(), rz.end());
      const TSession s = theirs ? RunSession({"sz", "-b", "-q", "damaged.bin"}, receiver, out.path(), out / "recv", plan)
                                : Send({"damaged.bin"}, rz, plan);
      ASSERT_NE(s.SenderExit, -1) << "the sender did not end";
      ASSERT_NE(s.ReceiverExit, -1) << "the receiver did not end";
      if (s.SenderExit == 0) {
        // Success is claimed only for the file as it is, in the receiver's
        // folder (rz may still fail the session's end after it took the file).
        EXPECT_TRUE(Arrived("damaged.bin")) << "receiver exit " << s.ReceiverExit;
        if (!theirs) {
          EXPECT_NE(s.History.find("transmit finished OK"), std::string::npos);
        }
        ++completed;
      } else {
        EXPECT_NE(s.ReceiverExit, 0);
        if (!theirs) {
          EXPECT_EQ(s.SenderExit, 1) << s.SenderErr;
          EXPECT_NE(s.History.find("transmit failed"), std::string::npos) << s.History;
        }
        ++failed;
        std::printf("failed run %zu at %g (receiver %d): %s", run, rate, s.ReceiverExit, s.SenderErr.c_str());
        if (std::getenv("TOVRIK_ZMODEM_FAULT_VERBOSE")) std::printf("%s\n", s.ReceiverErr.c_str());
      }
    }
    std::printf("rate %g: %d completed, %d failed cleanly, of %zu runs of %zu bytes\n", rate, completed, failed,
                f.Runs, f.Size);
  }
}

}  // namespace
}  // namespace tovrik::test
