// The telnet client against a recording connection: golden transcripts of the
// receive state machine (bytes in; answers, data and echo reports out), each
// also fed split at every position across two batches; sending; connecting and
// the batch reader; BBS addresses.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "telnet/RecordingConnection.h"
#include "telnet/TelnetClient.h"

namespace tovrik {
namespace {

// Transcript notation: telnet mnemonics, decimal byte values and 'quoted text',
// separated by blanks: "IAC SB 24 0 'ansi' IAC SE".
std::string Bytes(const std::string& notation) {
  static const std::pair<const char*, uint8_t> names[] = {
      {"IAC", 255}, {"DONT", 254}, {"DO", 253}, {"WONT", 252}, {"WILL", 251}, {"SB", 250},
      {"GA", 249},  {"NOP", 241},  {"SE", 240}, {"EOR", 239}, {"CR", 13},    {"LF", 10},  {"NUL", 0}};
  std::string out;
  std::istringstream in(notation);
  for (std::string token; in >> token;) {
    // The stream splits at blanks, so quoted text with blanks arrives in pieces and is joined
    // again until a piece ends in a quote. The size test keeps a lone quote, as at the start of "'
    // a'", from counting as its own closing quote.
    if (token.front() == '\'') {
      while (token.size() < 2 || token.back() != '\'') {
        std::string more;
        if (!(in >> more)) break;
        token += " " + more;
      }
      out += token.substr(1, token.size() - 2);
      continue;
    }
    bool named = false;
    for (const auto& [name, value] : names) {
      if (token == name) {
        out += static_cast<char>(value);
        named = true;
      }
    }
    if (!named) out += static_cast<char>(std::stoi(token));
  }
  return out;
}

// Bytes back in the notation, for readable failures.
std::string Notation(const std::string& bytes) {
  std::string out;
  // Set just after an unpaired 255, since 253 means DO only there and is a plain number elsewhere.
  // It also keeps a printable byte after IAC out of the quotes: IAC 'x' is written IAC 120.
  bool afterIac = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (!out.empty()) out += ' ';
    // An apostrophe is left out of the run because it would end the quoted text; it is written as
    // 39. An option code that happens to be printable is quoted too: 255 252 37 becomes IAC WONT
    // '%'.
    if (b >= 32 && b < 127 && b != '\'' && !afterIac) {
      out += '\'';
      while (i < bytes.size() && bytes[i] >= 32 && bytes[i] < 127 && bytes[i] != '\'') out += bytes[i++];
      out += '\'';
      --i;
      continue;
    }
    const char* name = nullptr;
    if (b == 255) name = "IAC";
    if (afterIac && b == 254) name = "DONT";
    if (afterIac && b == 253) name = "DO";
    if (afterIac && b == 252) name = "WONT";
    if (afterIac && b == 251) name = "WILL";
    if (afterIac && b == 250) name = "SB";
    if (afterIac && b == 240) name = "SE";
    out += name ? name : std::to_string(b);
    afterIac = b == 255 && !afterIac;
  }
  return out;
}

// The notation as Notation writes it.
std::string Canonical(const char* notation) { return Notation(Bytes(notation)); }

using test::TRecordingConnection;

// The client under test wired to a recording connection, with its events kept as strings. Tcp is
// declared before Telnet because Telnet is built on it and must be destroyed first. The handlers
// hold this, so an object must not be copied or moved.
struct TClient {
  TRecordingConnection Tcp;
  TTelnet Telnet{Tcp};
  std::vector<std::string> Data;  // one entry per OnDataAvailable
  std::vector<std::string> Reports;
  std::vector<std::string> Events;

  TClient() {
    Telnet.Host = "bbs.example";
    Telnet.Terminal = "ansi";
    Telnet.OnDataAvailable = [this](TTelnet&, std::string_view data) { Data.emplace_back(data); };
    Telnet.OnTelnetCommand = [this](TTelnet&, TTelnetCommand c) {
      Reports.push_back(c == tncNoLocalEcho ? "NoLocalEcho" : c == tncLocalEcho ? "LocalEcho" : "Echo");
    };
    Telnet.OnConnect = [this](TTelnet&) { Events.push_back("connect"); };
    Telnet.OnConnectError = [this](TTelnet&, const std::string& e) { Events.push_back("error: " + e); };
    Telnet.OnDisconnect = [this](TTelnet&) { Events.push_back("disconnect"); };
  }
  // With ConnectAnswers set the fake answers inside ConnectToHost, so the connection is open on
  // return. Clearing both logs drops the connect event and lets a test compare them from zero.
  void Connect() {
    Telnet.ConnectToHost();
    Tcp.Written.clear();
    Events.clear();
  }
  std::string AllData() const {
    std::string all;
    for (const std::string& d : Data) all += d;
    return all;
  }
};

// One row of the receive table. Data is compared after the events are joined, so a row holds for
// any split; a row that leaves out Reports expects no echo report.
struct TTranscript {
  const char* Name;
  const char* In;    // bytes from the BBS
  const char* Sent;  // the answers, in order
  const char* Data;  // the data bytes handed on
  std::vector<std::string> Reports = {};
};

const TTranscript kTranscripts[] = {
    {"terminal type offered", "IAC DO 24", "IAC WILL 24", ""},
    {"terminal type asked", "IAC SB 24 1 IAC SE", "IAC SB 24 0 'ansi' IAC SE", ""},
    {"whole terminal-type exchange", "IAC DO 24 IAC SB 24 1 IAC SE", "IAC WILL 24 IAC SB 24 0 'ansi' IAC SE", ""},
    {"the BBS echoes", "IAC WILL 1", "IAC DO 1", "", {"NoLocalEcho"}},
    {"suppress go-ahead offered, refused", "IAC WILL 3", "IAC DONT 3", ""},
    {"suppress go-ahead asked, refused", "IAC DO 3", "IAC WONT 3", ""},
    {"window size refused", "IAC DO 31", "IAC WONT 31", ""},
    {"authentication refused", "IAC DO 37", "IAC WONT 37", ""},
    {"end of record accepted", "IAC WILL 25", "IAC DO 25", ""},
    {"echo asked of us", "IAC DO 1", "IAC WILL 1", "", {"LocalEcho"}},
    {"the BBS stops echoing", "IAC WONT 1", "IAC DONT 1", "", {"LocalEcho"}},
    {"echo forbidden", "IAC DONT 1", "IAC WONT 1", "", {"Echo"}},
    {"unknown option offered", "IAC WILL 200", "IAC DONT 200", ""},
    {"unknown option stopped", "IAC WONT 200", "IAC DONT 200", ""},
    {"unknown option forbidden", "IAC DONT 200", "IAC WONT 200", ""},
    // A request is answered only when it changes the option's state.
    {"a repeated request is not answered again", "IAC DO 24 IAC DO 24", "IAC WILL 24", ""},
    {"a refused offer is refused again, its WONT changes nothing", "IAC WILL 3 IAC WILL 3 IAC WONT 3",
     "IAC DONT 3 IAC DONT 3", ""},
    {"a refused request is refused again, its DONT changes nothing", "IAC DO 31 IAC DO 31 IAC DONT 31",
     "IAC WONT 31 IAC WONT 31", ""},
    {"a mode switched back and forth answered each time", "IAC DO 1 IAC DO 1 IAC DONT 1 IAC DONT 1 IAC DO 1",
     "IAC WILL 1 IAC WONT 1 IAC WILL 1", "", {"LocalEcho", "Echo", "LocalEcho"}},
    {"the peer's echo stopped once", "IAC WILL 1 IAC WONT 1 IAC WONT 1", "IAC DO 1 IAC DONT 1", "",
     {"NoLocalEcho", "LocalEcho"}},
    // Binary transmission is accepted both ways.
    {"binary offered by the BBS", "IAC WILL 0", "IAC DO 0", ""},
    {"binary asked of us", "IAC DO 0", "IAC WILL 0", ""},
    {"binary stopped", "IAC WONT 0", "IAC DONT 0", ""},
    {"binary forbidden", "IAC DONT 0", "IAC WONT 0", ""},
    // Data.
    {"escaped 255", "'A' IAC IAC 'B'", "", "'A' 255 'B'"},
    {"NOP and GA removed", "'x' IAC NOP 'y' IAC GA 'z'", "", "'xyz'"},
    {"other commands removed", "'a' IAC EOR 'b' IAC SE 'c' IAC 0 'd'", "", "'abcd'"},
    {"data around a request", "'one' IAC DO 31 'two'", "IAC WONT 31", "'onetwo'"},
    {"CR NUL is CR until binary", "'a' CR NUL 'b' CR LF NUL", "", "'a' CR 'b' CR LF NUL"},
    {"CR NUL kept once binary", "IAC WILL 0 'a' CR NUL 'b'", "IAC DO 0", "'a' CR NUL 'b'"},
    {"CR NUL is CR again after WONT binary", "IAC WILL 0 IAC WONT 0 CR NUL", "IAC DO 0 IAC DONT 0", "CR"},
    {"CR CR NUL", "CR CR NUL NUL", "", "CR CR NUL"},
    // Sub-negotiations.
    {"question with another option code still answered", "IAC SB 31 1 IAC SE", "IAC SB 24 0 'ansi' IAC SE", ""},
    {"sub-negotiation other than SEND ignored", "IAC SB 24 1 1 IAC SE", "", ""},
    {"empty sub-negotiation ignored", "IAC SB 24 IAC SE", "", ""},
    {"escaped 255 inside a sub-negotiation", "IAC SB 24 IAC IAC IAC SE 'x'", "", "'x'"},
    {"SB ends one sub-negotiation and starts the next", "IAC SB 24 1 IAC SB 24 1 IAC SE",
     "IAC SB 24 0 'ansi' IAC SE IAC SB 24 0 'ansi' IAC SE", ""},
    {"IAC as the option skips one byte", "IAC SB IAC 'x' 'y'", "", "'y'"},
    {"other byte after IAC in a sub-negotiation ends it unanswered", "IAC SB 24 1 IAC 'x' 'y'", "", "'y'"},
};

// The transcript fed in batches cut at the given positions.
void Feed(TClient& c, const std::string& in, const std::vector<size_t>& cuts) {
  // Cuts must ascend and lie within the input, since cut - from is unsigned. Five bytes with the
  // cut 2 give batches of two and three bytes; what follows the last cut is sent after the loop.
  // Each batch is announced before the next is queued, so the client has to carry half a command
  // over in its own state.
  size_t from = 0;
  for (size_t cut : cuts) {
    c.Tcp.Receive(in.substr(from, cut - from));
    from = cut;
  }
  c.Tcp.Receive(in.substr(from));
}

TEST(TelnetClient, GoldenTranscripts) {
  for (const TTranscript& t : kTranscripts) {
    const std::string in = Bytes(t.In);
    const std::string sent = Bytes(t.Sent);
    const std::string data = Bytes(t.Data);
    // Whole, then split at every position into two batches.
    for (size_t cut = 0; cut < in.size(); ++cut) {
      TClient c;
      c.Connect();
      // Cut 0 stands for no split, as cutting there would feed an empty first batch. The three
      // bytes of IAC DO 24 give three runs: whole, split at 1 and split at 2.
      Feed(c, in, cut == 0 ? std::vector<size_t>{} : std::vector<size_t>{cut});
      const std::string where = std::string(t.Name) + (cut ? ", split at " + std::to_string(cut) : "");
      EXPECT_EQ(Notation(c.Tcp.Written), Notation(sent)) << where;
      EXPECT_EQ(Notation(c.AllData()), Notation(data)) << where;
      EXPECT_EQ(c.Reports, t.Reports) << where;
      // One data event per batch that held data, none for a batch of commands.
      for (const std::string& d : c.Data) EXPECT_FALSE(d.empty()) << where;
      // Only the unsplit run has a fixed number of data events; with two batches it depends on
      // where the cut falls.
      if (cut == 0) {
        EXPECT_EQ(c.Data.size(), data.empty() ? 0u : 1u) << where;
      }
      EXPECT_TRUE(c.Telnet.PeerIsTelnet() || in.find('\xff') == std::string::npos) << where;
      EXPECT_EQ(c.Telnet.ReceiveState(), tnData) << where;
    }
  }
}

// A peer that acknowledges every request, as the client once did: each answer
// of the client goes back to it as the matching acknowledgement. The exchange
// stops by itself, and a new connection starts the negotiation afresh.
TEST(TelnetClient, NegotiationWithAnAcknowledgingPeerEnds) {
  const auto mirror = [](const std::string& sent) {
    std::string back = sent;
    for (size_t i = 1; i + 1 < back.size(); i += 3) {
      const auto b = static_cast<uint8_t>(back[i]);
      back[i] = static_cast<char>(b == telnet::WILL ? telnet::DO : b == telnet::DO ? telnet::WILL
                                  : b == telnet::WONT ? telnet::DONT : telnet::WONT);
    }
    return back;
  };
  for (const char* first : {"IAC DO 1", "IAC WILL 1", "IAC DO 31", "IAC WILL 3", "IAC DONT 24", "IAC WONT 0"}) {
    TClient c;
    c.Connect();
    std::string toClient = Bytes(first);
    int rounds = 0;
    for (; !toClient.empty() && rounds < 100; ++rounds) {
      c.Tcp.Written.clear();
      c.Tcp.Receive(toClient);
      toClient = mirror(c.Tcp.Written);
    }
    EXPECT_LE(rounds, 2) << first;
    c.Telnet.DisconnectFromHost(true);
    c.Connect();
    c.Tcp.Receive(Bytes(first));
    EXPECT_FALSE(c.Tcp.Written.empty()) << first << ": answered again on a new connection";
  }
}

// Held input waits in the connection; a hold set from inside a batch stops the
// reading after that batch; releasing takes what waits; a new connection starts
// unheld.
TEST(TelnetClient, HeldInputWaitsUntilReleased) {
  TClient c;
  c.Connect();
  c.Telnet.HoldInput(true);
  c.Tcp.Receive(Bytes("'one' IAC DO 24"));
  EXPECT_TRUE(c.Data.empty());
  EXPECT_EQ(c.Tcp.Written, "");
  c.Telnet.HoldInput(false);
  EXPECT_EQ(c.AllData(), "one");
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("IAC WILL 24"));

  c.Telnet.OnDataAvailable = [&](TTelnet& t, std::string_view d) {
    c.Data.emplace_back(d);
    t.HoldInput(true);
  };
  c.Tcp.Input = {"a", "b"};
  c.Tcp.Receive("c");
  EXPECT_EQ(c.AllData(), "onea");
  EXPECT_TRUE(c.Telnet.InputHeld());
  c.Telnet.HoldInput(false);
  EXPECT_EQ(c.AllData(), "oneab");

  // The peer's close takes what it sent last, held or not, before the end.
  c.Tcp.Input.push_back("x");
  c.Tcp.PeerCloses();
  EXPECT_EQ(c.AllData(), "oneabcx");
  EXPECT_EQ(c.Events, std::vector<std::string>{"disconnect"});

  c.Connect();
  EXPECT_FALSE(c.Telnet.InputHeld());
}

// The body is one byte longer than kMaxSubnegotiation. It must bring no answer, yet its IAC SE
// must still be recognised, or 'after' would be swallowed instead of arriving as data.
TEST(TelnetClient, LongSubnegotiationIsBoundedAndIgnored) {
  TClient c;
  c.Connect();
  const std::string question = Bytes("IAC SB 24 1 IAC SE");
  c.Tcp.Receive(Bytes("IAC SB 24") + std::string(TTelnet::kMaxSubnegotiation + 1, '\x01') + Bytes("IAC SE 'after'"));
  EXPECT_EQ(c.Tcp.Written, "");
  EXPECT_EQ(c.AllData(), "after");
  // The next question is answered as usual.
  c.Tcp.Receive(question);
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("IAC SB 24 0 'ansi' IAC SE"));
}

TEST(TelnetClient, EmptyTerminalTypeIsReportedAsDumb) {
  TClient c;
  c.Telnet.Terminal = "";
  c.Connect();
  c.Tcp.Receive(Bytes("IAC SB 24 1 IAC SE"));
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("IAC SB 24 0 'dumb' IAC SE"));
  EXPECT_EQ(c.Telnet.Terminal, "dumb");
}

TEST(TelnetClient, SendingCharactersRawAndData) {
  TClient c;
  // Not connected: SendTelnetChar and SendRaw do nothing, SendData fails.
  c.Telnet.SendTelnetChar('\r');
  c.Telnet.SendRaw("x");
  EXPECT_THROW(c.Telnet.SendData("x"), ETelnetError);
  c.Connect();

  // Before the first IAC from the BBS a CR goes out as CR LF.
  c.Telnet.SendTelnetChar('\r');
  c.Telnet.SendTelnetChar('a');
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("CR LF 'a'"));
  c.Tcp.Written.clear();
  AskForBinary(c.Telnet);
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("IAC DO 0"));
  // This is the first IAC from the BBS, so it changes two things at once: the peer counts as
  // telnet and its side is binary. From here a CR goes out alone.
  c.Tcp.Receive(Bytes("IAC WILL 0"));
  EXPECT_TRUE(c.Telnet.PeerIsTelnet());
  EXPECT_TRUE(c.Telnet.PeerBinary());
  c.Tcp.Written.clear();
  c.Telnet.SendTelnetChar('\r');
  c.Telnet.SendTelnetChar(255);  // the client's own bytes: not doubled
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("13 IAC"));

  c.Tcp.Written.clear();
  c.Telnet.SendRaw(Bytes("'a' 255 CR NUL"));
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("'a' IAC 13 0"));
  c.Tcp.Written.clear();
  // SendData doubles each 255 so that the peer does not take it for a command: the three here
  // become six, and seven bytes go out as ten. CR NUL is left alone.
  c.Telnet.SendData(Bytes("'a' 255 'b' 255 255 CR NUL"));
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("'a' IAC 255 'b' IAC 255 IAC 255 13 0"));
  c.Tcp.Written.clear();
  c.Telnet.SendData("plain");
  EXPECT_EQ(c.Tcp.Written, "plain");
}

TEST(TelnetClient, DataWithoutAHandlerIsAnErrorAfterTheAnswers) {
  TClient c;
  c.Connect();
  c.Telnet.OnDataAvailable = nullptr;
  c.Tcp.Input.push_back(Bytes("IAC DO 24"));
  EXPECT_NO_THROW(c.Tcp.OnDataReady());  // commands only: nothing to hand on
  c.Tcp.Input.push_back(Bytes("IAC DO 31 'x'"));
  try {
    c.Tcp.OnDataReady();
    FAIL() << "no error";
  } catch (const ETelnetError& e) {
    EXPECT_STREQ(e.what(), "OnDataAvailable event is nil.");
  }
  // Written was not cleared between the two batches, so both answers are here. WONT 31 shows that
  // the answers of a batch go out even when handing on its data fails.
  EXPECT_EQ(Notation(c.Tcp.Written), Canonical("IAC WILL 24 IAC WONT 31"));
}

TEST(TelnetClient, ConnectingAndDisconnecting) {
  TClient c;
  c.Tcp.ConnectAnswers = false;
  c.Telnet.Port = 2323;
  c.Telnet.ConnectToHost();
  EXPECT_TRUE(c.Telnet.Connecting());
  try {
    c.Telnet.ConnectToHost();
    FAIL() << "second attempt allowed";
  } catch (const ETelnetClientConnectError& e) {
    // The fake refuses a second Connect too, but with "busy"; the text expected here names the
    // host and port instead.
    EXPECT_STREQ(e.what(), "Already connecting to bbs.example:2323.");
  }
  c.Tcp.Answer();
  EXPECT_EQ(c.Events, std::vector<std::string>{"connect"});
  EXPECT_TRUE(c.Telnet.Connected());
  try {
    c.Telnet.ConnectToHost();
    FAIL() << "second connection allowed";
  } catch (const ETelnetClientConnectError& e) {
    EXPECT_STREQ(e.what(), "Already connected to bbs.example:2323.");
  }

  // The BBS leaves in the middle of a sub-negotiation: the next connection
  // starts afresh, and PeerIsTelnet is cleared.
  c.Tcp.Receive(Bytes("IAC WILL 0 IAC SB 24 1"));
  EXPECT_TRUE(c.Telnet.PeerIsTelnet());
  c.Tcp.PeerCloses();
  EXPECT_FALSE(c.Telnet.Connected());
  EXPECT_FALSE(c.Telnet.PeerIsTelnet());
  c.Tcp.Receive("late");  // announced after the close: not read
  EXPECT_TRUE(c.Data.empty());
  // The fake keeps its queue across connections. Left there, "late" would be handed out ahead of
  // 'hello' on the next connection, because TakeInput gives the oldest batch first.
  c.Tcp.Input.clear();
  c.Tcp.ConnectAnswers = true;
  c.Connect();
  EXPECT_EQ(c.Telnet.ReceiveState(), tnData);
  EXPECT_FALSE(c.Telnet.PeerBinary());
  c.Tcp.Receive(Bytes("'hello' CR NUL"));
  // CR NUL shrinks to CR only outside binary mode, so this also shows in behaviour that the WILL 0
  // of the last connection is forgotten.
  EXPECT_EQ(Notation(c.AllData()), Canonical("'hello' CR"));

  // Disconnecting notifies the peer once; again is harmless.
  c.Telnet.DisconnectFromHost(true);
  c.Telnet.DisconnectFromHost(true);
  // Closes is never cleared in this test and PeerCloses does not add to it, so the single entry
  // also shows that the client did not call Close when the peer left.
  EXPECT_EQ(c.Tcp.Closes, std::vector<std::string>{"notify"});
  EXPECT_EQ(c.Events, (std::vector<std::string>{"disconnect"}));
  c.Tcp.Written.clear();
  c.Telnet.SendTelnetChar('x');
  EXPECT_EQ(c.Tcp.Written, "");

  // A failed attempt, and a reader that cannot start.
  c.Events.clear();
  c.Tcp.ConnectAnswers = false;
  c.Telnet.ConnectToHost();
  c.Tcp.Refuse("Could not connect to bbs.example:2323: Connection refused.");
  EXPECT_FALSE(c.Telnet.Connecting());
  // TCP connects, but StartReading returns false. The client has to give the connection up again,
  // and no connect event may be reported for it.
  c.Tcp.CanRead = false;
  c.Tcp.ConnectAnswers = true;
  c.Telnet.ConnectToHost();
  EXPECT_FALSE(c.Telnet.Connected());
  EXPECT_EQ(c.Events, (std::vector<std::string>{"error: Could not connect to bbs.example:2323: Connection refused.",
                                                "error: Cannot create listening thread."}));
  EXPECT_EQ(c.Tcp.Closes.back(), "notify");
}

TEST(TelnetClient, BatchesRunOneAtATimeInOrder) {
  TClient c;
  c.Connect();
  // A batch announced while one is being handled is read after it.
  std::vector<std::string> order;
  // This replaces the handler from TClient, so c.Data stays empty. It calls back into the client:
  // on "first" it announces a batch from inside the event, on "second" it disconnects from inside
  // the event.
  c.Telnet.OnDataAvailable = [&](TTelnet&, std::string_view data) {
    order.emplace_back(data);
    if (data == "first") c.Tcp.Receive("second");
    if (data == "second") c.Telnet.DisconnectFromHost(false);
  };
  c.Tcp.Receive("first");
  c.Tcp.Input.push_back("third");  // waiting when the connection went
  // The batch is announced after the disconnect and must not be handed on, or "third" would be
  // added to order.
  c.Tcp.OnDataReady();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(c.Tcp.Closes, std::vector<std::string>{"reset"});
  EXPECT_EQ(c.Events, std::vector<std::string>{"disconnect"});
}

TEST(TelnetClient, Addresses) {
  // The rows fix the rules: outer blanks are trimmed, the port is 23 when none is given and must
  // be 1 to 65535, so 65535 passes and 65536 does not. An IPv6 address needs brackets to carry a
  // port: "::1" is a host as a whole, and "[::1]2323" is refused because no colon follows the
  // bracket.
  struct Case {
    const char* Typed;
    const char* Host;  // nullptr: refused
    uint16_t Port;
  } cases[] = {
      {"bbs.example.com", "bbs.example.com", 23},
      {"  bbs.example.com:2323 ", "bbs.example.com", 2323},
      {"10.0.0.5:65535", "10.0.0.5", 65535},
      {"[::1]:2323", "::1", 2323},
      {"[fe80::1]", "fe80::1", 23},
      {"::1", "::1", 23},
      {"", nullptr, 0},
      {"   ", nullptr, 0},
      {"bbs:", nullptr, 0},
      {"bbs:0", nullptr, 0},
      {"bbs:65536", nullptr, 0},
      {"bbs:23x", nullptr, 0},
      {"bbs:-1", nullptr, 0},
      {":23", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]2323", nullptr, 0},
      {"my bbs", nullptr, 0},
  };
  for (const Case& c : cases) {
    if (!c.Host) {
      EXPECT_THROW(ParseTelnetAddress(c.Typed), ETelnetClientConnectError) << c.Typed;
      continue;
    }
    const TTelnetAddress a = ParseTelnetAddress(c.Typed);
    EXPECT_EQ(a.Host, c.Host) << c.Typed;
    EXPECT_EQ(a.Port, c.Port) << c.Typed;
  }
  try {
    ParseTelnetAddress("bbs:x");
  } catch (const ETelnetClientConnectError& e) {
    EXPECT_STREQ(e.what(), "The BBS address \"bbs:x\" needs a port number from 1 to 65535 after the colon.");
  }
}

}  // namespace
}  // namespace tovrik
