// The receiver against byte scripts on a scripted port: what it answers, what it
// writes into the destination folder and the history, and how it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "ZmodemRig.h"
#include "transfer/Zmodem.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TReceiverRig;

// The generator is seeded with a fixed number, so the same n and seed give the same bytes on every
// run, and a failure can be repeated. The bytes cover the whole range, control bytes and ZDLE
// included, which makes the escaping work.
std::string Pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ZmodemReceiver, OneFileFromStartToFinish) {
  TReceiverRig r;
  // The literal is split before B because B is a hex digit and would otherwise be read as part of
  // the \x18 escape.
  r.Port.Receive("rz\r**\x18" "B00000000000000\r\x8a\x11");  // before the start: dropped
  r.Protocol.ReceiveFiles();
  EXPECT_EQ(r.Replies(), "") << "the first reply waits 9 ticks";
  EXPECT_EQ(r.Wait(8), "");
  EXPECT_EQ(r.Wait(1), "ZRINIT:27");
  const std::string data = Pattern(3000);
  EXPECT_EQ(r.Send(r.Sender.File("packet.qwk", "3000 0")), "ZRPOS@0");
  // Data cuts the 3000 bytes into subpackets of 1024, 1024 and 952. They end in ZCRCG, ZCRCG and
  // ZCRCE, none of which asks for an acknowledgement, so the receiver stays silent until the
  // delayed ZRINIT.
  EXPECT_EQ(r.Send(r.Sender.Data(0, data) + r.Sender.Eof(3000)), "");
  EXPECT_EQ(r.Wait(9), "ZRINIT:27") << "every ZRINIT goes out after the short delay";
  EXPECT_EQ(r.Send(r.Sender.Fin()), "ZFIN@3000");
  EXPECT_FALSE(r.Done());
  r.Send("OO");
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(*r.Finish, 0);
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.Received("PACKET.QWK"), data);
  // The file clock may count from another epoch than the system clock, so second 0 of the system
  // clock is converted with from_sys before the two are compared.
  EXPECT_EQ(fs::last_write_time(r.Dest / "PACKET.QWK").time_since_epoch(),
            fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}).time_since_epoch())
      << "the date field 0 is 1970-01-01 00:00 UTC";
  const std::string dest = (r.Dest / "PACKET.QWK").string();
  // The word DATE is what the rig's Log.DateTimeText returns in place of a real time, which keeps
  // the text the same from run to run.
  EXPECT_EQ(r.History(), "Zmodem receive started on  DATE : " + dest + "\n" + "Zmodem receive finished OK DATE : " +
                             dest + "\n   Elapsed time:   0:00   CPS: 3000   Size: 3000\r\n\n");
}

// ---- the table of byte scripts ------------------------------------------------------

using test::TSenderFrames;
using TFrames = std::function<std::string(TSenderFrames&)>;

// One step of a script. ByteScripts looks at the fields in a fixed order: a negative Ticks cancels
// the transfer as the user would, otherwise a set Bytes is called and its result sent, otherwise
// Ticks pass. Expect is compared in full, so an empty one demands that nothing was sent.
struct TStep {
  TFrames Bytes;  // what the sender sends; none: time passes
  int64_t Ticks = 0;
  std::string Expect;  // transcript of the replies
};
TStep Send(TFrames bytes, std::string expect) { return {std::move(bytes), 0, std::move(expect)}; }
// The nullptr leaves Bytes empty, which is how the runner tells a wait from a send.
TStep Wait(int64_t ticks, std::string expect) { return {nullptr, ticks, std::move(expect)}; }

// One row of the table. The members after Steps have defaults, so a row can stop early. Setup may
// be null and runs before the receive starts, which is when settings and files already in the
// folder have to be in place.
struct TScriptCase {
  const char* Name;
  std::function<void(TReceiverRig&)> Setup;
  std::vector<TStep> Steps;
  // It is compared as an optional, so a row without a code fails if the transfer has ended,
  // whatever the code.
  std::optional<int> Finish = std::nullopt;  // nullopt: still running at the end
  std::vector<std::pair<std::string, std::string>> Files = {};  // in the destination folder
  std::vector<std::string> History = {};  // pieces the history file holds, in order
  std::vector<std::string> Absent = {};   // names the destination folder must not hold
};

// It is 13 bytes long, and the offsets in the table count on that: one copy ends at 13, two copies
// at 26.
const std::string kText = "Hello, BBS.\r\n";

TFrames Fin() {
  return [](TSenderFrames& f) { return f.Fin(); };
}
// The frame helpers return functions instead of bytes, because frames are built by the Sender of
// the rig that runs the step. They capture by value, since the table outlives the arguments they
// were made from.
TFrames Raw(std::string bytes) {
  return [bytes](TSenderFrames&) { return bytes; };
}
// The announced size is taken from data and the date is 0. A script that needs a false size or
// another date has to call File itself.
TFrames OneFile(std::string name, std::string data, uint8_t zf1 = 0, uint8_t zf0 = 0) {
  return [=](TSenderFrames& f) {
    return f.File(name, std::to_string(data.size()) + " 0", zf1, zf0);
  };
}
// eof is given apart from the data because it is a position in the file, not a length. A resumed
// file sends Body(5, the last 8 bytes, 13), for example.
TFrames Body(uint32_t pos, std::string data, uint32_t eof) {
  return [=](TSenderFrames& f) { return f.Data(pos, data) + f.Eof(eof); };
}

// Only a to f change, so in a hex header just the digits are touched. The CRC field is changed
// along with the rest, yet its value as a number stays the same; what the receiver refuses is the
// letter case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The table is built on the first call and shared afterwards, so nothing in it may hold the state
// of one run. That is why the steps get the rig or its sender as an argument.
const std::vector<TScriptCase>& ScriptCases() {
  static const std::vector<TScriptCase> cases = {
      {"uppercase hex digits: a CRC error, the reply again",
       nullptr,
       {Send(Raw(Upper(HexHeader(ZFIN, {0xab, 0xcd, 0xef, 0x01}))), ""), Wait(9, "ZRINIT:27"),
        Send(Raw(HexHeader(ZFIN, {0xab, 0xcd, 0xef, 0x01})), "ZFIN@0"), Send(Raw("OO"), "")},
       0},
      {"XON and XOFF inside binary data are dropped",
       nullptr,
       {Send(OneFile("a.txt", kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) {
               // Stray flow control bytes go into three places: the data, the CRC and the header.
               // The first two are counted from the end and the last from the front, after the
               // others, so no insertion moves the place of another. 0x91 and 0x93 are XON and
               // XOFF with the high bit set. The file must still come out as the 13 bytes of
               // kText.
               std::string s = f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCE);
               s.insert(s.size() - 12, "\x11\x93");
               s.insert(s.size() - 3, "\x13");
               return s.insert(3, "\x91") + f.Eof(13);
             },
             ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A.TXT", kText}}},
      {"ZDLE l, ZDLE m and ZDLE X give 127, 255 and 24",
       nullptr,
       {Send(OneFile("a", "a\x7f\xff\x18z"), "ZRPOS@0"),
        Send([](TSenderFrames& f) {
               // Eight bytes travel but five are meant, so the ZEOF stands at 5. RawSubpacket
               // takes the CRC over the decoded form, and the subpacket passes only if the
               // receiver decodes first and then checks.
               return f.At(ZDATA, 0) + f.RawSubpacket("a\x18l\x18m\x18Xz", "a\x7f\xff\x18z", ZCRCE) + f.Eof(5);
             },
             ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", "a\x7f\xff\x18z"}}},
      {"8K: a subpacket of 8192 bytes is taken, one of 8193 asked for again",
       [](TReceiverRig& r) { r.Protocol.SetZmodem8K(true); },
       {Send(OneFile("big", std::string(8193, 'b')), "ZRPOS@0"),
        Send([](TSenderFrames& f) {
               // The first subpacket is stored without a reply and moves the offset to 8192, so
               // the ZRPOS names that and not 0. The limit is on a subpacket, not on the file. The
               // case after this one does the same for 1024: 1025 bytes are refused in one piece
               // and taken when Body cuts them into 1024 and 1.
               return f.At(ZDATA, 0) + f.Subpacket(std::string(8192, 'b'), ZCRCG) +
                      f.Subpacket(std::string(8193, 'b'), ZCRCE);
             },
             "ZRPOS@8192"),
        Send(Body(8192, "b", 8193), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"BIG", std::string(8193, 'b')}}},
      {"without 8K a subpacket of 1025 bytes is too long",
       nullptr,
       {Send(OneFile("f", std::string(1025, 'f')), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.Data(0, std::string(1025, 'f'), 1025); }, "ZRPOS@0"),
        Send(Body(0, std::string(1025, 'f'), 1025), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"F", std::string(1025, 'f')}}},
      {"a ZEOF right after ZRPOS is stale and ignored",
       nullptr,
       {Send(OneFile("a", kText), "ZRPOS@0"), Send([](TSenderFrames& f) { return f.Eof(13); }, ""),
        Send(Body(0, kText, 13), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText}}},
      {"ZCRCQ and ZCRCW are acknowledged at the offset; ZEOF elsewhere asks again",
       nullptr,
       {Send(OneFile("a", kText + kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCQ); }, "ZACK@13"),
        Send([](TSenderFrames& f) { return f.Subpacket(kText, ZCRCW); }, "ZACK@26"),
        Send([](TSenderFrames& f) { return f.Eof(30); }, "ZRPOS@26"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 26) + f.Subpacket("", ZCRCE) + f.Eof(26); }, ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText + kText}}},
      {"a ZEOF after the last subpacket that does not match the data is not taken",
       nullptr,
       {Send(OneFile("a", kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.Data(0, kText) + f.Eof(20); }, "ZRPOS@13"),
        Send(Body(13, "1234567", 20), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText + "1234567"}}},
      {"ZSINIT in hex: CR LF skipped, the attention string goes before each ZRPOS",
       nullptr,
       {Send([](TSenderFrames& f) {
               // The flag is set back before the return because later steps use the same sender
               // and expect CRC-32. The ZACK carries the receiver's flags but is printed as a
               // position: 654311424 is 0x27000000, the 27 of ZRINIT in its highest byte.
               f.Crc32 = false;  // the subpacket after a hex header has CRC-16
               // The length 5 keeps the closing NUL in the string. In the steps that follow,
               // 'ATTN' is expected before the ZRPOS that answers a misplaced ZDATA, and not
               // before those that answer the offer or a ZNAK.
               std::string s = HexHeader(ZSINIT, {0, 0, 0, ESCCTL}) + f.Subpacket(std::string("ATTN\0", 5), ZCRCW);
               f.Crc32 = true;
               return s;
             },
             "ZACK@654311424"),
        Send(OneFile("a", kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 5); }, "'ATTN' ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZNAK, 0); }, "ZRPOS@0"), Send(Body(0, kText, 13), ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText}}},
      {"ZCOMMAND is refused with ZNAK",
       nullptr,
       {Send([](TSenderFrames& f) {
               // The length 9 takes in the NUL that ends the command. The ZFIN after the refusal
               // shows that the session is still usable.
               return f.Header(ZCOMMAND, {0, 0, 0, 0}) + f.Subpacket(std::string("rm -rf /\0", 9), ZCRCW);
             },
             "ZNAK:27"),
        Send(Fin(), "ZFIN@0"), Send(Raw("OO"), "")},
       0},
      {"no OO after ZFIN: the end comes after FinishWait, with 0",
       nullptr,
       {Send(Fin(), "ZFIN@0"), Send(Raw("O"), ""), Wait(364, "")},
       0},
      {"an existing file with ZF1 0 is skipped and the batch goes on",
       [](TReceiverRig& r) { test::WriteFile(r.Dest / "PACKET.QWK", "old"); },
       {Send(OneFile("packet.qwk", kText), ""), Wait(9, "ZSKIP:27"),
        Send(OneFile("packet.rep", kText), "ZRPOS@0"), Send(Body(0, kText, 13), ""), Wait(9, "ZRINIT:27"),
        Send(Fin(), "ZFIN@13"), Send(Raw("OO"), "")},
       0,
       {{"PACKET.QWK", "old"}, {"PACKET.REP", kText}},
       {"receive started on  DATE : {dest}/PACKET.QWK\n", "receive skipped {dest}/PACKET.QWK File skipped \r\n\n",
        "receive started on  DATE : {dest}/PACKET.REP\n", "receive finished OK DATE : {dest}/PACKET.REP\n"}},
      {"with ZF1 clobber an existing file is overwritten",
       [](TReceiverRig& r) { test::WriteFile(r.Dest / "PACKET.QWK", "an old and longer text"); },
       {Send(OneFile("packet.qwk", kText, 4), "ZRPOS@0"), Send(Body(0, kText, 13), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"PACKET.QWK", kText}}},
      {"resume: a shorter local file goes on at its end",
       [](TReceiverRig& r) { test::WriteFile(r.Dest / "F", kText.substr(0, 5)); },
       {Send(OneFile("f", kText, 0, ZCRESUM), "ZRPOS@5"), Send(Body(5, kText.substr(5), 13), ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"F", kText}}},
      {"append: the data go after the existing bytes",
       [](TReceiverRig& r) { test::WriteFile(r.Dest / "F", "abc"); },
       {Send(OneFile("f", "def", 3), "ZRPOS@0"), Send(Body(0, "def", 3), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"F", "abcdef"}}},
      {"skip-if-absent from the sender",
       nullptr,
       {Send(OneFile("f", kText, 0x80 | 4), ""), Wait(9, "ZSKIP:27")},
       std::nullopt,
       {},
       {"receive skipped {dest}/F File doesn't exist locally, skipped\r\n\n"}},
      {"a ZFILE subpacket with a bad CRC: the pending reply again",
       nullptr,
       {Send([](TSenderFrames& f) {
               std::string s = f.File("a", "13 0");
               // When no CRC byte is escaped, the tail is ZDLE, the end letter and four CRC bytes.
               // The eighth byte from the end is then the last digit of "13 0", which turns from 0
               // into 1 while the CRC stays as it was.
               s[s.size() - 8] ^= 1;
               return s;
             },
             ""),
        Wait(9, "ZRINIT:27"), Send(OneFile("a", kText), "ZRPOS@0")},
       std::nullopt},
      {"names: directories dropped, control bytes made _",
       nullptr,
       {Send(OneFile("dir/sub/packet.qwk", "1"), "ZRPOS@0"), Send(Body(0, "1", 1), ""), Wait(9, "ZRINIT:27"),
        Send(OneFile("../../up.txt", "2"), "ZRPOS@0"), Send(Body(0, "2", 1), ""), Wait(9, "ZRINIT:27"),
        Send(OneFile("C:\\BBS\\a\x01" "b\x1b.txt", "3"), "ZRPOS@0"), Send(Body(0, "3", 1), ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"PACKET.QWK", "1"}, {"UP.TXT", "2"}, {"A_B_.TXT", "3"}}},
      {"names: .. and an empty name are refused",
       nullptr,
       {Send(OneFile("..", "1"), ""), Wait(9, "ZSKIP:27"), Send(OneFile("dir/", "1"), ""), Wait(9, "ZSKIP:27")},
       std::nullopt,
       {},
       {"receive skipped {dest}/.. File skipped\r\n\n", "receive skipped {dest}/DIR/ File skipped\r\n\n"}},
      {"the same offer again while the data are awaited: ZRPOS again",
       nullptr,
       {Send(OneFile("a", kText), "ZRPOS@0"), Send(OneFile("a", kText), "ZRPOS@0"), Send(Body(0, kText, 13), ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText}},
       {"receive started on  DATE : {dest}/A\n", "receive finished OK DATE : {dest}/A\n"}},
      {"another offer while the data are awaited ends the first file, unreceived",
       nullptr,
       {Send(OneFile("a", kText), "ZRPOS@0"), Send(OneFile("b", "xyz"), "ZRPOS@0"), Send(Body(0, "xyz", 3), ""),
        Wait(9, "ZRINIT:27"), Send(OneFile("c", kText), "ZRPOS@0"), Send(OneFile("c", "longer text"), "ZRPOS@0"),
        Send(Body(0, "longer text", 11), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"B", "xyz"}, {"C", "longer text"}},
       {"receive started on  DATE : {dest}/A\n", "receive skipped {dest}/A File skipped",
        "receive started on  DATE : {dest}/B\n", "receive finished OK DATE : {dest}/B\n",
        "receive skipped {dest}/C File skipped", "receive finished OK DATE : {dest}/C\n"},
       {"A"}},
      {"no valid data for 10 s in the data phase (a damaged frame end): ZRPOS at the offset",
       nullptr,
       {Send(OneFile("a", kText + kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCG) + "noise"; }, ""),
        Wait(100, ""), Send(Raw("more noise, no subpacket"), ""), Wait(81, ""), Wait(1, "ZRPOS@13"),
        Send(Body(13, kText, 26), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText + kText}}},
      {"awaiting the answer to a ZRPOS after an error, false header starts ask again only after a quiet second",
       nullptr,
       {Send(OneFile("a", kText + kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) {
               // The third byte from the end lies inside the CRC, so the data are intact but the
               // check fails. The good subpacket before it has moved the offset to 13, and that is
               // where the receiver asks to go on.
               std::string bad = f.Subpacket(kText, ZCRCG);
               bad[bad.size() - 3] ^= 1;
               return f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCG) + bad;
             },
             "ZRPOS@13"),
        // A bad CRC and a header out of place in what was on its way: no ZRPOS.
        Send(Raw("data" + Upper(HexHeader(ZFIN, {1, 2, 3, 4})) + "data" + HexHeader(ZRQINIT, {0, 0, 0, 0})), ""),
        Wait(17, ""), Wait(1, "ZRPOS@13"), Send(Body(13, kText, 26), ""), Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText + kText}}},
      {"the offer's subpacket never ends (its ZCRCW damaged): ZNAK after the data phase's wait, not the handshake's",
       [](TReceiverRig& r) { r.Protocol.SetHandshakeWait(1092); },
       {Send([](TSenderFrames& f) {
               // "\x18k" is ZDLE with the end letter of ZCRCW. Cutting there drops the end mark
               // and the CRC, so the receiver goes on waiting for more. The ZNAK is due after 181
               // + 1 = 182 ticks, well short of the 1092 set for the handshake, so the two waits
               // can't be mistaken for each other.
               const std::string offer = f.File("a", "13 0", 0, 0);
               return offer.substr(0, offer.rfind("\x18k"));
             },
             ""),
        Wait(181, ""), Wait(1, "ZNAK:27"), Send(OneFile("a", kText), "ZRPOS@0"), Send(Body(0, kText, 13), ""),
        Wait(9, "ZRINIT:27")},
       std::nullopt,
       {{"A", kText}}},
      {"ZDATA at another position: ZRPOS at the offset",
       nullptr,
       {Send(OneFile("a", kText), "ZRPOS@0"), Send([](TSenderFrames& f) { return f.At(ZDATA, 7); }, "ZRPOS@0")},
       std::nullopt},
      {"the sender cancels in the data",
       nullptr,
       {Send(OneFile("a", kText + kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCG) + CancelSequence(); }, "")},
       teCancelRequested,
       {{"A", kText}},
       {"receive failed {dest}/A Cancel requested\r\n\n"}},
      {"the user cancels",
       nullptr,
       {Send(OneFile("a", kText + kText), "ZRPOS@0"),
        Send([](TSenderFrames& f) { return f.At(ZDATA, 0) + f.Subpacket(kText, ZCRCG); }, ""),
        {[](TSenderFrames&) { return std::string(); }, -1, "CANCEL"}},
       teCancelRequested,
       {{"A", kText}},
       {"receive failed {dest}/A Cancel requested\r\n\n"}},
      {"the destination cannot be written: the negated system error",
       [](TReceiverRig& r) { r.Protocol.SetDestinationDirectory((r.Tmp / "missing").string()); },
       {Send(OneFile("a", kText), "CANCEL")},
       -ENOENT},
  };
  return cases;
}

TEST(ZmodemReceiver, ByteScripts) {
  for (const TScriptCase& c : ScriptCases()) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own port, folder and history, so no case can see what another left
    // behind.
    TReceiverRig r;
    if (c.Setup) c.Setup(r);
    // A failure here returns from the whole test and the later cases don't run. The steps use
    // EXPECT, so one wrong reply still lets the rest of the script go on.
    ASSERT_EQ(r.Start(), "ZRINIT:27");
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      std::string got;
      // This has to be asked first, because the cancelling step in the table also has a Bytes
      // function, which must not be called.
      if (step.Ticks < 0) {
        r.Protocol.AbortTransfer();
        got = r.Replies();
      } else if (step.Bytes) {
        got = r.Send(step.Bytes(r.Sender));
      } else {
        got = r.Wait(step.Ticks);
      }
      EXPECT_EQ(got, step.Expect) << "step " << i;
    }
    // This tick also comes before Finish is read, since a transfer that ends with the cancel
    // sequence reports its end only once the output is gone.
    EXPECT_EQ(r.Wait(1), "") << "the output drained, nothing more";
    EXPECT_EQ(r.Finish, c.Finish);
    for (const auto& [name, data] : c.Files) EXPECT_EQ(r.Received(name), data) << name;
    for (const std::string& name : c.Absent) EXPECT_FALSE(fs::exists(r.Dest / name)) << name;
    std::string history = r.History();
    // The search for each piece starts where the last one found ended, so the pieces must appear
    // in order and a repeated piece must appear twice. A missing piece leaves the position alone,
    // and the ones after it are still looked for.
    size_t at = 0;
    for (std::string piece : c.History) {
      // The piece is a copy, so the shared table keeps its {dest}. The 6 is the length of that
      // mark. The loop ends only if the folder's own path doesn't contain it.
      for (size_t p; (p = piece.find("{dest}")) != std::string::npos;) piece.replace(p, 6, r.Dest.string());
      const size_t found = history.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "history lacks: " << piece << "\nhistory:\n" << history;
      if (found != std::string::npos) at = found + piece.size();
    }
  }
}

// The seven ZModem settings of the component, each where it shows.
TEST(ZmodemReceiver, Settings) {
  {
    SCOPED_TRACE("ZmodemEscControl asks the sender to escape every control byte");
    TReceiverRig r;
    r.Protocol.SetZmodemEscControl(true);
    // 0x67 is the usual 0x27 with 0x40 added, the ESCCTL flag.
    EXPECT_EQ(r.Start(), "ZRINIT:67");
  }
  {
    SCOPED_TRACE("ZmodemOptionOverride with ZmodemFileOption clobber overwrites what ZF1 0 would protect");
    TReceiverRig r;
    r.Protocol.SetZmodemOptionOverride(true);
    r.Protocol.SetZmodemFileOption(zfoWriteClobber);
    r.Protocol.SetZmodemFileOption(zfoWriteCrc);  // ignored
    EXPECT_EQ(r.Protocol.ZmodemFileOption(), zfoWriteClobber);
    test::WriteFile(r.Dest / "A", "old");
    r.Start();
    // SendWholeFile offers the file with ZF1 0, which without the override would be answered with
    // ZSKIP, as in the table of scripts.
    EXPECT_EQ(r.SendWholeFile("a", "new"), "ZRPOS@0 ZRINIT:27");
    EXPECT_EQ(r.Received("A"), "new");
  }
  {
    SCOPED_TRACE("ZmodemSkipNoFile (with the override) skips a file that is not there");
    TReceiverRig r;
    r.Protocol.SetZmodemOptionOverride(true);
    r.Protocol.SetZmodemSkipNoFile(true);
    r.Start();
    // ZF1 is 4 here, without the 0x80 bit that asks for the skip in the table, so the skip can
    // only come from the receiver's own setting.
    EXPECT_EQ(r.Send(r.Sender.File("a", "3 0", 4)), "");
    EXPECT_EQ(r.Wait(9), "ZSKIP:27");
  }
  {
    SCOPED_TRACE("ZmodemRecover resumes without the sender asking");
    TReceiverRig r;
    r.Protocol.SetZmodemRecover(true);
    test::WriteFile(r.Dest / "A", "ab");
    r.Start();
    // The offer has ZF0 0 and so doesn't ask for a resume. The two local bytes alone put the start
    // at 2.
    EXPECT_EQ(r.Send(r.Sender.File("a", "5 0")), "ZRPOS@2");
  }
  {
    SCOPED_TRACE("ZmodemFinishRetry sends ZFIN again while no OO comes");
    TReceiverRig r;
    // The 2 counts the ZFINs in all: one at once and one after 364 ticks. When another 364 pass
    // without OO the transfer still ends with 0.
    r.Protocol.SetZmodemFinishRetry(2);
    r.Start();
    EXPECT_EQ(r.Send(r.Sender.Fin()), "ZFIN@0");
    EXPECT_EQ(r.Wait(364), "ZFIN@0");
    EXPECT_FALSE(r.Done());
    EXPECT_EQ(r.Wait(364), "");
    EXPECT_EQ(r.Finish, 0);
  }
  {
    SCOPED_TRACE("HonorDirectory does not let the sender's folders in");
    TReceiverRig r;
    r.Protocol.SetHonorDirectory(true);
    r.Start();
    EXPECT_EQ(r.SendWholeFile("../x/y/a.txt", "1"), "ZRPOS@0 ZRINIT:27");
    EXPECT_EQ(r.Received("A.TXT"), "1");
  }
  {
    SCOPED_TRACE("UpcaseFileNames off keeps the sender's case");
    TReceiverRig r;
    r.Protocol.SetUpcaseFileNames(false);
    r.Start();
    EXPECT_EQ(r.SendWholeFile("Mixed.Qwk", "1"), "ZRPOS@0 ZRINIT:27");
    EXPECT_EQ(r.Received("Mixed.Qwk"), "1");
  }
}

// Every split of each phase of a session into two bursts, and a burst per byte,
// gives the same replies and the same file.
TEST(ZmodemReceiver, BurstsSplitAtEveryPosition) {
  // The data hold what is awkward to cut: CR after @, bytes that must be escaped, a run of ZDLE,
  // and XON with XOFF at the end. Some cuts therefore fall between a ZDLE and the byte it belongs
  // to.
  const std::string data = "@\r" + Pattern(120, 7) + std::string(3, char(ZDLE)) + "\x11\x13";
  // The script is made anew for each rig because its frames come from that rig's sender. The 127
  // bytes travel as subpackets of 50, 50 and 27, so the cuts also meet the borders between
  // subpackets.
  const auto phases = [&](TReceiverRig& r) {
    TSenderFrames& f = r.Sender;
    return std::vector<std::pair<std::string, std::string>>{
        {f.File("split.bin", std::to_string(data.size()) + " 17"), "ZRPOS@0"},
        {f.Data(0, data, 50) + f.Eof(static_cast<uint32_t>(data.size())), ""},
        {f.Fin(), "ZFIN@" + std::to_string(data.size())},
    };
  };
  // This only has to be larger than the longest phase. If a phase grew beyond it, the cuts after
  // byte 1000 would go untried without any failure.
  const size_t longest = 1000;
  for (size_t phase = 0; phase < 3; ++phase) {
    for (size_t cut = 0; cut <= longest; ++cut) {
      TReceiverRig r;
      const auto script = phases(r);
      // A cut equal to the length is still run, so an empty burst is tried at both ends. The break
      // leaves only the loop over cuts, and the next phase follows.
      if (cut > script[phase].first.size()) break;
      ASSERT_EQ(r.Start(), "ZRINIT:27");
      for (size_t p = 0; p < script.size(); ++p) {
        const std::string& bytes = script[p].first;
        std::string got;
        if (p == phase) {
          r.Port.Receive(bytes.substr(0, cut));
          r.Port.Receive(bytes.substr(cut));
          got = r.Replies();
        } else {
          got = r.Send(bytes);
        }
        if (p == 1) got += r.Wait(9);
        // For the data phase the replies before and after the wait are joined, so a reply that
        // comes too early fails the comparison as well.
        ASSERT_EQ(got, p == 1 ? "ZRINIT:27" : script[p].second) << "phase " << phase << " cut at " << cut;
      }
      r.Send("OO");
      ASSERT_EQ(r.Finish, 0) << "phase " << phase << " cut at " << cut;
      ASSERT_EQ(r.Received("SPLIT.BIN"), data);
    }
  }
  TReceiverRig r;
  r.Start();
  const auto script = phases(r);
  EXPECT_EQ(r.SendInPieces(script[0].first, 1), "ZRPOS@0");
  EXPECT_EQ(r.SendInPieces(script[1].first, 1), "");
  EXPECT_EQ(r.Wait(9), "ZRINIT:27");
  EXPECT_EQ(r.Received("SPLIT.BIN"), data);
}

TEST(ZmodemReceiver, DateFields) {
  TReceiverRig r;
  r.Start();
  // The two seconds are a margin, since mtime below drops the fraction of a second and could
  // otherwise seem to lie before the start.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  const struct {
    const char* Name;
    // The date field is octal. "14371417766" is 1676025846 seconds, and "9" is no octal digit, so
    // it counts as 0.
    std::string Date;
  } files[] = {{"empty", ""}, {"zero", "0"}, {"octal", "14371417766"}, {"bad", "9"}};
  for (const auto& file : files) ASSERT_EQ(r.SendWholeFile(file.Name, "x", file.Date), "ZRPOS@0 ZRINIT:27");
  const auto mtime = [&](const char* name) {
    struct stat sb {};
    // EXPECT is needed here, as ASSERT returns without a value and can't be used in a lambda that
    // returns one.
    EXPECT_EQ(stat((r.Dest / name).c_str(), &sb), 0);
    return sb.st_mtim.tv_sec;
  };
  EXPECT_GE(mtime("EMPTY"), std::chrono::system_clock::to_time_t(before)) << "an empty field is now";
  EXPECT_EQ(mtime("ZERO"), 0) << "1970-01-01 00:00 UTC";
  EXPECT_EQ(mtime("OCTAL"), 014371417766) << "seconds since 1970 in UTC, whatever the time zone";
  EXPECT_EQ(mtime("BAD"), 0);
}

TEST(ZmodemReceiver, FreeSpaceOfTheDestination) {
  TReceiverRig r;
  r.Start();
  const std::string reply = r.Send(HexHeader(ZFREECNT, {0, 0, 0, 0}));
  ASSERT_EQ(reply.rfind("ZACK@", 0), 0u) << reply;
  const uint64_t told = std::stoull(reply.substr(5));
  const uint64_t free = std::filesystem::space(r.Dest).available;
  // The reply has 32 bits for the count, so the free space is capped at 0xFFFFFFFF before
  // comparing. It is measured after the reply, and the 64 MiB leave room for what other programs
  // write in between.
  EXPECT_NEAR(static_cast<double>(told), static_cast<double>(std::min<uint64_t>(free, 0xFFFFFFFFu)), 64.0 * 1024 * 1024);
  EXPECT_GT(told, 0u);
}

TEST(ZmodemReceiver, ErrorLimits) {
  {
    SCOPED_TRACE("no header in rzWaitFile: 11 timeouts with the default retry count");
    TReceiverRig r;
    r.Start();
    // Each round is a timeout of 1092 ticks and then the 9 ticks that delay a ZRINIT. The eleventh
    // timeout brings the cancel sequence directly, so the wait after the loop has no 9.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(r.Wait(1092 + 9), "ZRINIT:27") << i;
    EXPECT_EQ(r.Wait(1092), "CANCEL");
    r.Wait(1);
    EXPECT_EQ(r.Finish, teTooManyErrors);
    EXPECT_EQ(r.Errors, std::vector<int>{teTooManyErrors});
  }
  {
    SCOPED_TRACE("21 ZDATA at wrong positions");
    TReceiverRig r;
    r.Start();
    ASSERT_EQ(r.Send(r.Sender.File("a", "10 0")), "ZRPOS@0");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(r.Send(r.Sender.At(ZDATA, 99)), "ZRPOS@0") << i;
    EXPECT_EQ(r.Send(r.Sender.At(ZDATA, 99)), "CANCEL");
    r.Wait(1);
    EXPECT_EQ(r.Finish, teTooManyErrors);
    EXPECT_NE(r.History().find("receive failed"), std::string::npos);
  }
  {
    SCOPED_TRACE("bad subpackets between good ones never run out the budget");
    TReceiverRig r;
    r.Start();
    std::string all;
    ASSERT_EQ(r.Send(r.Sender.File("a", "1000 0")), "ZRPOS@0");
    // Forty rounds are twice the 20 errors that the block above shows to be tolerated, so this
    // passes only if good data give the budget back. The bad subpackets hold x and the good ones
    // random bytes, so a bad one that got into the file would show in the last comparison.
    for (uint32_t i = 0; i < 40; ++i) {
      std::string bad = r.Sender.At(ZDATA, i * 25) + r.Sender.Subpacket(std::string(25, 'x'), ZCRCG);
      bad[bad.size() - 3] ^= 1;
      ASSERT_EQ(r.Send(bad), "ZRPOS@" + std::to_string(i * 25)) << i;
      const std::string piece = Pattern(25, i);
      all += piece;
      ASSERT_EQ(r.Send(r.Sender.At(ZDATA, i * 25) + r.Sender.Subpacket(piece, ZCRCW)),
                "ZACK@" + std::to_string((i + 1) * 25));
    }
    EXPECT_FALSE(r.Done());
    // The ZCRCW of the last round ended its frame, so an empty subpacket in a new ZDATA closes the
    // data before the ZEOF at 40 * 25 = 1000.
    r.Send(r.Sender.At(ZDATA, 1000) + r.Sender.Subpacket("", ZCRCE) + r.Sender.Eof(1000));
    EXPECT_EQ(r.Wait(9), "ZRINIT:27");
    EXPECT_EQ(r.Received("A"), all);
  }
  {
    SCOPED_TRACE("the ZFILE subpacket never comes and the retries run out: a failure, not a success");
    TReceiverRig r;
    r.Protocol.SetHandshakeRetry(1);
    r.Start();
    EXPECT_EQ(r.Send(r.Sender.Header(ZFILE, {0, 0, 0, 0})), "");
    EXPECT_EQ(r.Wait(1092), "CANCEL");
    r.Wait(1);
    EXPECT_EQ(r.Finish, teTooManyErrors);
  }
}

// An attention string of 32 pauses (byte 222, a second each): all of them
// together wait at most two seconds, and a cancel or the port closing during the
// wait ends it at once.
TEST(ZmodemReceiver, AttentionPausesAreBoundedAndCutShort) {
  enum TDuring { kNothing, kCancel, kClose };
  for (TDuring during : {kNothing, kCancel, kClose}) {
    SCOPED_TRACE(during);
    TReceiverRig r;
    auto zmodem = std::make_unique<TZmodemProtocol>();
    std::chrono::milliseconds paused{0};
    // The hook stands in for the real sleep and only adds up what was asked for, so the test takes
    // no time. The cancel or the closing happens inside the first pause, which is where the
    // receiver has to notice it.
    zmodem->Pause = [&](std::chrono::milliseconds d) {
      paused += d;
      if (during == kCancel) r.Protocol.AbortTransfer();
      if (during == kClose) r.Port.SetOpen(false);
    };
    r.Protocol.SetProtocol(std::move(zmodem));
    r.Start();
    ASSERT_EQ(r.Send(r.Sender.Header(ZSINIT, {0, 0, 0, 0}) + r.Sender.Subpacket(std::string(32, '\xde'), ZCRCW)),
              "ZACK@654311424");
    ASSERT_EQ(r.Send(r.Sender.File("a", "10 0")), "ZRPOS@0");
    // ZDATA at a wrong position makes the receiver send the attention string before its ZRPOS, and
    // so starts the pauses. The transcript shows ZRPOS alone, since the pause bytes themselves are
    // not sent.
    const std::string replies = r.Send(r.Sender.At(ZDATA, 7));
    if (during == kNothing) {
      EXPECT_EQ(paused, TZmodemProtocol::kMaxAttentionPause);
      EXPECT_EQ(replies, "ZRPOS@0");
      EXPECT_FALSE(r.Done());
    } else {
      // The hook has already added the running pause when it interrupts, so this holds only if the
      // wait is cut into slices of at most 20 ms and no further slices follow.
      EXPECT_LE(paused, std::chrono::milliseconds(20));
      r.Wait(1);
      EXPECT_EQ(r.Finish, teCancelRequested);
    }
  }
}

TEST(ZmodemReceiver, CarrierLossAndClosingPort) {
  {
    TReceiverRig r;
    r.Protocol.SetAbortNoCarrier(true);
    r.Start();
    ASSERT_EQ(r.Send(r.Sender.File("a", "10 0")), "ZRPOS@0");
    r.Port.SetCarrier(false);
    r.Wait(2);
    EXPECT_EQ(r.Finish, teCarrierLost);
    EXPECT_NE(r.History().find("receive failed " + (r.Dest / "A").string() + " Aborting on carrier loss"),
              std::string::npos)
        << r.History();
  }
  {
    TReceiverRig r;
    r.Start();
    ASSERT_EQ(r.Send(r.Sender.File("a", "10 0")), "ZRPOS@0");
    r.Port.SetOpen(false);
    // No tick passes between the closing and this check: the end is reported from within the
    // closing itself.
    EXPECT_EQ(r.Finish, teCancelRequested);
    EXPECT_NE(r.Port.AllSent().find(CancelSequence()), std::string::npos) << "the cancel sequence went out first";
  }
}

// Whatever the sender names and whatever is in the destination folder, nothing
// is written outside it or through a link.
TEST(ZmodemReceiver, NothingWrittenThroughLinksOrSpecialFiles) {
  TReceiverRig r;
  // The targets of both links lie beside the destination folder, so a write through a link would
  // show up outside it.
  test::WriteFile(r.Tmp / "target", "keep");
  fs::create_symlink(r.Tmp / "target", r.Dest / "LINK");
  fs::create_symlink(r.Tmp / "nowhere", r.Dest / "DANGLING");
  fs::create_directory(r.Dest / "FOLDER");
  // Opening a FIFO for writing normally blocks until there is a reader, so a receiver that just
  // opened it could hang here.
  ASSERT_EQ(mkfifo((r.Dest / "FIFO").c_str(), 0600), 0);
  r.Start();
  for (const char* name : {"link", "dangling", "folder", "fifo"}) {
    // The names are in lower case because the receiver makes them upper case, which leads each to
    // its entry in the folder. Clobber is asked for so that the skip can't be put down to the
    // protection of existing files.
    ASSERT_EQ(r.Send(r.Sender.File(name, "4 0", 4)), "") << name;  // ZF1 clobber
    ASSERT_EQ(r.Wait(9), "ZSKIP:27") << name;
  }
  EXPECT_EQ(test::ReadFile(r.Tmp / "target"), "keep");
  EXPECT_FALSE(fs::exists(r.Tmp / "nowhere"));
  EXPECT_TRUE(fs::is_empty(r.Dest / "FOLDER"));
  ASSERT_EQ(r.Send(r.Sender.Fin()), "ZFIN@0");
  r.Send("OO");
  EXPECT_EQ(r.Finish, 0);
  // The walk doesn't follow links to folders. It allows the history, the target, the destination
  // and what lies directly in it; anything deeper or beside it fails.
  for (const auto& entry : fs::recursive_directory_iterator(r.Tmp.path()))
    EXPECT_TRUE(entry.path() == r.Tmp / "TRANSFER.HIS" || entry.path() == r.Tmp / "target" || entry.path() == r.Dest ||
                entry.path().parent_path() == r.Dest)
        << entry.path();
}

}  // namespace
}  // namespace tovrik
