// lrzsz's sz against our receiver: tovrik-cli rz through pipes and a socket pair,
// and the receiver in this process on a TFdPort.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>

#include "ZmodemSession.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunSession;
using test::TReceiverKind;
using test::TSessionOptions;
using test::TSessionResult;
using test::TempDir;
using test::WriteFile;

// The same size and seed give the same bytes on each run.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    // The last step copies just what is left: for 1025 bytes it starts at 1024 and copies one.
    std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return s;
}

// Lines of words with CRLF, "@" before CR now and then, and a few control bytes.
std::string Text(size_t n) {
  static const char* const kWords[] = {"QWK", "packet", "mail", "door", "BBS", "@", "reply", "\x1b[0m", "\t"};
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % std::size(kWords)];
    s += (rng() % 8 == 0) ? "\r\n" : " ";
  }
  // The last word can overshoot the size, so the text is cut, possibly inside a word or a CRLF.
  s.resize(n);
  return s;
}

// Mirrors the receiver, which stores names with their ASCII letters in upper case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

class ZmodemInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVRIK_NEED_PEER("lrzsz", "sz");
    fs::create_directory(src_);
    fs::create_directory(dest_);
  }
  // Writes a file for sz to send; returns its name.
  std::string Offer(const std::string& name, const std::string& data) {
    WriteFile(src_ / name, data);
    files_.emplace_back(name, data);
    return name;
  }
  TSessionResult Run(std::vector<std::string> args, TReceiverKind kind) {
    TSessionOptions o;
    o.SzArgs = std::move(args);
    o.SzDir = src_;
    o.Dest = dest_;
    o.History = tmp_ / "TRANSFER.HIS";
    o.Receiver = kind;
    return RunSession(o);
  }
  // Every offered file arrived whole under its upper-cased name.
  void ExpectArrived() {
    for (const auto& [name, data] : files_) {
      const fs::path got = dest_ / Upper(name);
      ASSERT_TRUE(fs::exists(got)) << got;
      EXPECT_TRUE(ReadFile(got) == data) << name << ": " << fs::file_size(got) << " bytes, " << data.size()
                                         << " sent";
    }
  }
  // The sizes around the block lengths, 1 MiB of random bytes and of text.
  std::vector<std::string> OfferSizes() {
    std::vector<std::string> names;
    for (size_t n : {0, 1, 1023, 1024, 1025, 8191, 8192, 8193, 16384})
      names.push_back(Offer("size" + std::to_string(n) + ".bin", RandomBytes(n, static_cast<uint32_t>(n))));
    names.push_back(Offer("random.bin", RandomBytes(1 << 20, 99)));
    names.push_back(Offer("text.txt", Text(1 << 20)));
    return names;
  }
  std::string History() { return fs::exists(tmp_ / "TRANSFER.HIS") ? ReadFile(tmp_ / "TRANSFER.HIS") : ""; }

  // Must stay ahead of the two paths, which are built from it in order of declaration.
  TempDir tmp_;
  fs::path src_ = tmp_ / "src";
  fs::path dest_ = tmp_ / "dest";
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ZmodemInterop, SizesThroughPipesToTheCommand) {
  std::vector<std::string> args = {"-b", "-q"};
  for (const std::string& n : OfferSizes()) args.push_back(n);
  const TSessionResult r = Run(args, TReceiverKind::rkCliPipes);
  EXPECT_EQ(r.SzExit, 0);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  ExpectArrived();
  for (const auto& [name, data] : files_) {
    const std::string line = (dest_ / Upper(name)).string() + ": " + std::to_string(data.size()) + " bytes, received\n";
    EXPECT_NE(r.RzErr.find(line), std::string::npos) << line << r.RzErr;
    // The path has to be followed directly by the elapsed time line, so a mere mention of the name
    // elsewhere does not count.
    EXPECT_NE(History().find(" : " + (dest_ / Upper(name)).string() + "\n   Elapsed time: "), std::string::npos)
        << name;
  }
}

// 8 KiB subpackets arrive whole without a single error (no ZRPOS loops).
TEST_F(ZmodemInterop, EightKSubpacketsInProcess) {
  std::vector<std::string> args = {"-b", "-q", "-8"};
  for (const std::string& n : OfferSizes()) args.push_back(n);
  const TSessionResult r = Run(args, TReceiverKind::rkInProcess);
  EXPECT_EQ(r.SzExit, 0);
  EXPECT_EQ(r.Finish, 0);
  // Checked separately, since a transfer that repeats damaged blocks would still deliver whole
  // files.
  EXPECT_EQ(r.MaxFileErrors, 0u);
  ExpectArrived();
}

TEST_F(ZmodemInterop, ExistingFileSkippedThenOverwritten) {
  Offer("a.txt", Text(5000));
  Offer("b.txt", Text(7000));
  Offer("c.txt", Text(9000));
  // In upper case, the name under which b.txt would be stored; otherwise the two would not
  // collide.
  WriteFile(dest_ / "B.TXT", "old");
  TSessionResult r = Run({"-b", "-q", "a.txt", "b.txt", "c.txt"}, TReceiverKind::rkCliSocket);
  EXPECT_EQ(r.SzExit, 0);
  // A skipped file does not make the batch fail: both sides still exit with 0.
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  EXPECT_EQ(ReadFile(dest_ / "B.TXT"), "old") << "sz states no option: the file is protected";
  EXPECT_NE(r.RzErr.find((dest_ / "B.TXT").string() + ": 7000 bytes, skipped (File skipped )"), std::string::npos)
      << r.RzErr;
  EXPECT_NE(History().find("receive skipped " + (dest_ / "B.TXT").string() + " File skipped \r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dest_ / "A.TXT"), files_[0].second);
  EXPECT_EQ(ReadFile(dest_ / "C.TXT"), files_[2].second) << "the batch goes on after the skipped file";

  // With -y the sender asks for overwriting. ExpectArrived then covers all three files, two of
  // them from the first run.
  r = Run({"-b", "-q", "-y", "b.txt"}, TReceiverKind::rkCliSocket);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  ExpectArrived();
}

TEST_F(ZmodemInterop, ResumeACutOffFile) {
  const std::string data = RandomBytes(1 << 20, 3);
  Offer("cut.bin", data);
  // The first 300000 bytes of the same data, so the joined file matches only if the rest starts at
  // exactly that offset.
  WriteFile(dest_ / "CUT.BIN", data.substr(0, 300000));
  const TSessionResult r = Run({"-b", "-q", "-r", "cut.bin"}, TReceiverKind::rkInProcess);
  EXPECT_EQ(r.Finish, 0);
  ExpectArrived();
}

// tovrik-cli rz receives into NAME.part as the window does: a resume continues
// the part file (here one of other bytes, so that the continuation shows), and
// the whole file takes NAME; an overwrite the sender asks for replaces NAME
// only with the whole file.
TEST_F(ZmodemInterop, TheCommandReceivesIntoPartFiles) {
  const std::string data = RandomBytes(1 << 20, 4);
  Offer("cut.bin", data);
  WriteFile(dest_ / "CUT.BIN.part", std::string(300000, 'X'));
  TSessionResult r = Run({"-b", "-q", "-r", "cut.bin"}, TReceiverKind::rkCliPipes);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  EXPECT_TRUE(ReadFile(dest_ / "CUT.BIN") == std::string(300000, 'X') + data.substr(300000)) << "continued";
  EXPECT_FALSE(fs::exists(dest_ / "CUT.BIN.part"));

  files_.clear();
  Offer("old.txt", Text(5000));
  WriteFile(dest_ / "OLD.TXT", "old");
  r = Run({"-b", "-q", "-y", "old.txt"}, TReceiverKind::rkCliPipes);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  ExpectArrived();
  EXPECT_FALSE(fs::exists(dest_ / "OLD.TXT.part"));
  EXPECT_NE(History().find("finished OK "), std::string::npos);
  EXPECT_NE(History().find(" : " + (dest_ / "OLD.TXT").string() + "\n"), std::string::npos) << History();
}

// Every byte value under the sender's options: escaped controls, 16-bit CRCs,
// a window (ZCRCQ acknowledged as it goes), 8 KiB subpackets.
TEST_F(ZmodemInterop, SenderOptions) {
  std::string all;
  // 40 rounds make 10240 bytes, more than one 8 KiB subpacket holds.
  for (int round = 0; round < 40; ++round)
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Offer("every.bin", all + RandomBytes(50000, 8));
  const std::vector<std::vector<std::string>> options = {{"-e"}, {"-o"}, {"-w", "4096"}, {"-8", "-e"}};
  for (const auto& option : options) {
    SCOPED_TRACE(option[0]);
    // Without this the next run would find the file, skip it as protected, and ExpectArrived would
    // pass on the old copy.
    fs::remove(dest_ / "EVERY.BIN");
    std::vector<std::string> args = {"-b", "-q"};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back("every.bin");
    const TSessionResult r = Run(args, TReceiverKind::rkCliPipes);
    EXPECT_EQ(r.SzExit, 0);
    EXPECT_EQ(r.RzExit, 0) << r.RzErr;
    ExpectArrived();
  }
}

TEST_F(ZmodemInterop, NamesFromTheSender) {
  // The -f option sends the names with their folders: one path leads down, one leads up out of the
  // source folder, and one name holds a control byte.
  fs::create_directories(src_ / "sub" / "dir");
  fs::create_directories(tmp_ / "up");
  WriteFile(src_ / "sub" / "dir" / "deep.txt", "deep");
  WriteFile(tmp_ / "up" / "high.txt", "high");
  WriteFile(src_ / "a\x01" "b.txt", "ctl");
  const TSessionResult r =
      Run({"-b", "-q", "-f", "sub/dir/deep.txt", "../up/high.txt", "a\x01" "b.txt"}, TReceiverKind::rkCliSocket);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  EXPECT_EQ(ReadFile(dest_ / "DEEP.TXT"), "deep");
  EXPECT_EQ(ReadFile(dest_ / "HIGH.TXT"), "high");
  EXPECT_EQ(ReadFile(dest_ / "A_B.TXT"), "ctl");
  size_t entries = 0;
  // Walks subfolders too: three regular files and nothing else means that no folder from a sent
  // path was created.
  for (const auto& e : fs::recursive_directory_iterator(dest_)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
  // Where "../up/high.txt", in upper case and taken from the destination, would have ended up.
  EXPECT_FALSE(fs::exists(tmp_ / "UP" / "HIGH.TXT"));
}

// The large case runs outside the suite:
//   build-test/tests/transfer_ZmodemInterop_test --gtest_also_run_disabled_tests --gtest_filter=*SixtyFour*
TEST_F(ZmodemInterop, DISABLED_SixtyFourMegabytes) {
  Offer("large.bin", RandomBytes(64u << 20, 64));
  TSessionResult r = Run({"-b", "-q", "-8", "large.bin"}, TReceiverKind::rkCliPipes);
  EXPECT_EQ(r.RzExit, 0) << r.RzErr;
  ExpectArrived();
  fs::remove(dest_ / "LARGE.BIN");
  r = Run({"-b", "-q", "large.bin"}, TReceiverKind::rkInProcess);
  EXPECT_EQ(r.Finish, 0);
  ExpectArrived();
}

// Outside the fixture, because none of these calls needs sz.
TEST(ZmodemCli, ArgumentsAndExitStatus) {
  TempDir tmp;
  const test::RunResult usage = test::RunCli({"rz", "--speed", "9600"});
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_EQ(usage.Err, "usage: tovrik-cli rz [--dir DIR] [--log FILE]\n");
  const test::RunResult noDir = test::RunCli({"rz", "--dir", (tmp / "missing").string()});
  EXPECT_EQ(noDir.ExitCode, 2);
  EXPECT_NE(noDir.Err.find("is not a folder"), std::string::npos);
  // A sender that hangs up before anything happened: the transfer is cancelled,
  // or, when the end of the input comes before the start, cannot start.
  const test::RunResult gone = test::RunCli({"rz", "--dir", tmp.path().string()}, "");
  // Status 1 is a transfer that failed, as opposed to 2 for the unusable arguments above.
  EXPECT_EQ(gone.ExitCode, 1);
  EXPECT_TRUE(gone.Err == "tovrik-cli rz: Cancel requested (-6005)\n" ||
              gone.Err == "tovrik-cli rz: File/device not open (-103)\n")
      << gone.Err;
}

}  // namespace
}  // namespace tovrik
