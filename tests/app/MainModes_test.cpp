// The window's modes on their own: a table of (events so far, event) -> (mode,
// effects, where typed keys go), the commands each mode allows, and the modes
// fed by a real reader (its prompt, pager and display events).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MainModes.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"

namespace tovrik {
namespace {

using E = TModeEvent;
using M = TMode;

// Puts the key target into words, so that a failed row prints "transfer" against "bbs" rather than
// enumerator numbers.
const char* KeysName(TKeysTo k) {
  switch (k) {
    case TKeysTo::Nobody: return "nobody";
    case TKeysTo::Reader: return "reader";
    case TKeysTo::Bbs: return "bbs";
    case TKeysTo::Transfer: return "transfer";
  }
  // Reached only by a value outside the four enumerators. The switch has no default, so a compiler
  // that checks switches over enums can point out a fifth one left without a name.
  return "?";
}

// Builds a fresh state by replaying the events in order. What On returns along the way is dropped
// and nobody acts on it, so a history has to spell out the consequences as well: a transfer
// cancelled by closing ends only if the list goes on with TransferEnded.
TMainModes After(const std::vector<E>& events) {
  TMainModes modes;
  for (E e : events) modes.On(e);
  return modes;
}

// Each row replays its history on new modes, sends one more event and checks four results. Mode,
// key target and input mode are separate answers: a download started while the pager waits gives
// Download, Transfer and still imPager, and once it ends the same history is back at Pager with
// the keys at the reader.
TEST(MainModes, Transitions) {
  // Two common histories. The second holds no dialling, so used alone it is the offline case; the
  // online one is made by putting it after the first.
  const std::vector<E> online = {E::Dialled, E::Connected};
  const std::vector<E> paging = {E::PromptDrawn, E::DisplayStarted, E::PagerWaiting};
  // Takes the first list by value, so the shared histories stay as they are for later rows. Calls
  // nest: online, paging and a DownloadStarted make six events, in that order.
  auto plus = [](std::vector<E> a, const std::vector<E>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Before is only the way to the starting point; the last four fields are what must hold after
  // Event.
  struct TCase {
    const char* Name;
    std::vector<E> Before;
    E Event;
    M State;
    TModeEffects Effects;
    TKeysTo Keys;
    TInputMode Input;
  };
  // The closing rows form a chain. Online with a download, CloseRequested gives meCancelTransfer
  // and the keys stay with the transfer; TransferEnded gives meDrainLoopback; LoopbackDrained
  // gives meFinishClose. With a mail run as well, the first step gives both cancel flags, and
  // meFinishClose waits for whichever of the two ends last. CloseTimedOut cuts the waiting short.
  // Once meFinishClose has been given, another CloseRequested or a late time-out gives meNone, so
  // the window is not closed twice.
  const TCase cases[] = {
      {"start", {}, E::ReaderLetGo, M::Idle, meNone, TKeysTo::Nobody, imIdle},
      {"Dial", {}, E::Dialled, M::Connecting, meNone, TKeysTo::Bbs, imOnline},
      {"connected", {E::Dialled}, E::Connected, M::Online, meNone, TKeysTo::Bbs, imOnline},
      {"connection fails: keys stay the BBS's", {E::Dialled}, E::ConnectFailed, M::Online, meNone, TKeysTo::Bbs,
       imOnline},
      {"BBS gone: keys stay the BBS's", online, E::Disconnected, M::Online, meNone, TKeysTo::Bbs, imOnline},
      {"prompt online", online, E::PromptDrawn, M::Prompt, meNone, TKeysTo::Reader, imReader},
      {"Dial takes the keys back", plus(online, {E::PromptDrawn}), E::Dialled, M::Online, meNone, TKeysTo::Bbs,
       imOnline},
      {"Dial while connected stays online", online, E::Dialled, M::Online, meNone, TKeysTo::Bbs, imOnline},
      {"Back to BBS from the prompt", plus(online, {E::PromptDrawn}), E::BackToBbs, M::Online, meNone, TKeysTo::Bbs,
       imOnline},
      {"Back to BBS offline keeps the prompt", {E::PromptDrawn}, E::BackToBbs, M::Prompt, meNone, TKeysTo::Reader,
       imReader},
      {"display from the prompt", {E::PromptDrawn}, E::DisplayStarted, M::Pager, meNone, TKeysTo::Reader, imReader},
      {"display online: keys the BBS's until the pager waits", online, E::DisplayStarted, M::Pager, meNone,
       TKeysTo::Bbs, imOnline},
      {"pager waits", {E::PromptDrawn, E::DisplayStarted}, E::PagerWaiting, M::Pager, meNone, TKeysTo::Reader,
       imPager},
      {"pager key", paging, E::ReaderLetGo, M::Pager, meNone, TKeysTo::Nobody, imIdle},
      {"display ends without a prompt", plus(paging, {E::ReaderLetGo}), E::DisplayEnded, M::Idle, meNone,
       TKeysTo::Nobody, imIdle},
      {"display ends at the prompt", plus(paging, {E::PromptDrawn}), E::DisplayEnded, M::Prompt, meNone,
       TKeysTo::Reader, imReader},
      {"editor over the prompt", {E::PromptDrawn}, E::EditorOpened, M::Editor, meNone, TKeysTo::Reader, imReader},
      {"editor closed", {E::PromptDrawn, E::EditorOpened}, E::EditorClosed, M::Prompt, meNone, TKeysTo::Reader,
       imReader},
      {"opening: reader keys dropped", {E::PromptDrawn}, E::OpenStarted, M::Opening, meNone, TKeysTo::Nobody,
       imReader},
      {"opening online: keys still the BBS's", online, E::OpenStarted, M::Opening, meNone, TKeysTo::Bbs, imOnline},
      {"new packet drops the prompt", {E::PromptDrawn, E::OpenStarted}, E::ReaderLetGo, M::Opening, meNone,
       TKeysTo::Nobody, imIdle},
      {"new packet online: online stays", plus(online, {E::OpenStarted}), E::ReaderLetGo, M::Opening, meNone,
       TKeysTo::Bbs, imOnline},
      {"opened", {E::OpenStarted}, E::OpenEnded, M::Idle, meNone, TKeysTo::Nobody, imIdle},
      {"download", online, E::DownloadStarted, M::Download, meNone, TKeysTo::Transfer, imOnline},
      {"upload", online, E::UploadStarted, M::Upload, meNone, TKeysTo::Transfer, imOnline},
      {"transfer ends", plus(online, {E::UploadStarted}), E::TransferEnded, M::Online, meNone, TKeysTo::Bbs,
       imOnline},
      {"download while the pager waits", plus(online, paging), E::DownloadStarted, M::Download, meNone,
       TKeysTo::Transfer, imPager},
      {"back to the pager", plus(plus(online, paging), {E::DownloadStarted}), E::TransferEnded, M::Pager, meNone,
       TKeysTo::Reader, imPager},
      {"opening ends under a download", {E::OpenStarted, E::DownloadStarted}, E::OpenEnded, M::Download, meNone,
       TKeysTo::Transfer, imIdle},
      {"close", {}, E::CloseRequested, M::Closing, meFinishClose, TKeysTo::Nobody, imIdle},
      {"close online", online, E::CloseRequested, M::Closing, meFinishClose, TKeysTo::Nobody, imOnline},
      {"close while the pager waits", paging, E::CloseRequested, M::Closing, meFinishClose, TKeysTo::Nobody,
       imPager},
      {"close during a download: cancel, the cancel still goes out", plus(online, {E::DownloadStarted}),
       E::CloseRequested, M::Closing, meCancelTransfer, TKeysTo::Transfer, imOnline},
      {"its end: the cancel passes the loopback", plus(online, {E::DownloadStarted, E::CloseRequested}),
       E::TransferEnded, M::Closing, meDrainLoopback, TKeysTo::Transfer, imOnline},
      {"then it closes", plus(online, {E::DownloadStarted, E::CloseRequested, E::TransferEnded}),
       E::LoopbackDrained, M::Closing, meFinishClose, TKeysTo::Nobody, imOnline},
      {"stray drain", online, E::LoopbackDrained, M::Online, meNone, TKeysTo::Bbs, imOnline},
      {"no drain in time", plus(online, {E::DownloadStarted, E::CloseRequested, E::TransferEnded}),
       E::CloseTimedOut, M::Closing, meFinishClose, TKeysTo::Nobody, imOnline},
      {"asked again meanwhile", plus(online, {E::DownloadStarted, E::CloseRequested}), E::CloseRequested,
       M::Closing, meNone, TKeysTo::Transfer, imOnline},
      {"no end in time", plus(online, {E::DownloadStarted, E::CloseRequested}), E::CloseTimedOut, M::Closing,
       meFinishClose, TKeysTo::Transfer, imOnline},
      {"closed once", {E::CloseRequested}, E::CloseRequested, M::Closing, meNone, TKeysTo::Nobody, imIdle},
      {"late time-out", {E::CloseRequested}, E::CloseTimedOut, M::Closing, meNone, TKeysTo::Nobody, imIdle},
      {"stray transfer end", {}, E::TransferEnded, M::Idle, meNone, TKeysTo::Nobody, imIdle},
      {"mail run: the keys stay where they were", {E::PromptDrawn}, E::MailRunStarted, M::MailRun, meNone,
       TKeysTo::Reader, imReader},
      {"mail run online", online, E::MailRunStarted, M::MailRun, meNone, TKeysTo::Bbs, imOnline},
      {"a message read during a mail run", {E::MailRunStarted, E::PromptDrawn}, E::DisplayStarted, M::Pager,
       meNone, TKeysTo::Reader, imReader},
      {"mail run ends", {E::MailRunStarted}, E::MailRunEnded, M::Idle, meNone, TKeysTo::Nobody, imIdle},
      {"close during a mail run: cancel it", {E::MailRunStarted}, E::CloseRequested, M::Closing, meCancelMailRun,
       TKeysTo::Nobody, imIdle},
      {"its end closes", {E::MailRunStarted, E::CloseRequested}, E::MailRunEnded, M::Closing, meFinishClose,
       TKeysTo::Nobody, imIdle},
      {"close during a download and a mail run: both cancelled", plus(online, {E::DownloadStarted, E::MailRunStarted}),
       E::CloseRequested, M::Closing, meCancelTransfer | meCancelMailRun, TKeysTo::Transfer, imOnline},
      {"the mail run's end first: the transfer is still waited for",
       plus(online, {E::DownloadStarted, E::MailRunStarted, E::CloseRequested}), E::MailRunEnded, M::Closing, meNone,
       TKeysTo::Transfer, imOnline},
      {"the drain first: the mail run is still waited for",
       plus(online, {E::DownloadStarted, E::MailRunStarted, E::CloseRequested, E::TransferEnded}), E::LoopbackDrained,
       M::Closing, meNone, TKeysTo::Nobody, imOnline},
      {"then its end closes",
       plus(online, {E::DownloadStarted, E::MailRunStarted, E::CloseRequested, E::TransferEnded, E::LoopbackDrained}),
       E::MailRunEnded, M::Closing, meFinishClose, TKeysTo::Nobody, imOnline},
      {"a mail run that never ends", {E::MailRunStarted, E::CloseRequested}, E::CloseTimedOut, M::Closing,
       meFinishClose, TKeysTo::Nobody, imIdle},
  };
  for (const TCase& c : cases) {
    // New modes for each row, so no row depends on the one before it.
    TMainModes modes = After(c.Before);
    // On must run before the three checks below, which read the state it leaves, and only once: a
    // second CloseRequested, for example, answers meNone instead of the first one's effects.
    // Effects are flags and are compared as a whole, so an unexpected extra one fails the row too.
    EXPECT_EQ(modes.On(c.Event), c.Effects) << c.Name;
    // Names are compared by their text, not by pointer. As these are EXPECTs, a wrong row is
    // reported and the remaining ones still run.
    EXPECT_STREQ(ModeName(modes.State()), ModeName(c.State)) << c.Name;
    EXPECT_STREQ(KeysName(modes.KeysTo()), KeysName(c.Keys)) << c.Name;
    EXPECT_EQ(modes.InputMode(), c.Input) << c.Name;
  }
}

// o OpenPacket, l OpenLastPacket, c OpenConference, d Dial, u UploadFile,
// p PackReplies, g Configuration, h HangUp, a About, m GetMail, q QueuedReplies, b BackToBbs.
std::string AllowedLetters(const TMainModes& modes) {
  // One letter for each command, in the order of the TCommand enumerators, because the loop uses
  // the command's value as the index.
  const char letters[] = "olcdupghamqb";
  // The array counts its closing null: twelve letters make 13, so kCount has to be 12. A command
  // added without a letter stops the build, but two enumerators that change places are not noticed
  // here and would only swap letters.
  static_assert(sizeof letters == static_cast<size_t>(TCommand::kCount) + 1);
  std::string allowed;
  // Letters are collected in enumerator order, so the expected strings must keep it too: "pgha"
  // matches, "hapg" would not.
  for (int i = 0; i < static_cast<int>(TCommand::kCount); ++i)
    if (modes.Allows(static_cast<TCommand>(i))) allowed += letters[i];
  return allowed;
}

// Shows that limits add up when activities overlap. A download alone leaves "pgha" and a mail run
// alone "cdgha"; both together leave what the two have in common, "gha". In the same way a
// download over the pager leaves just "ha", and closing leaves nothing, whatever else is going on.
TEST(MainModes, CommandsEachModeAllows) {
  struct TCase {
    const char* Name;
    std::vector<E> Events;
    const char* Allowed;
  };
  const TCase cases[] = {
      {"idle", {}, "olcdupghamqb"},
      {"prompt", {E::PromptDrawn}, "olcdupghamqb"},
      {"connecting", {E::Dialled}, "olcdupghamqb"},
      {"online", {E::Dialled, E::Connected}, "olcdupghamqb"},
      {"opening", {E::OpenStarted}, "ha"},
      // Nothing that starts the reader again can run inside its pumped waits.
      {"showing a message", {E::PromptDrawn, E::DisplayStarted}, "ha"},
      {"pager waiting", {E::PromptDrawn, E::DisplayStarted, E::PagerWaiting}, "ha"},
      {"editor", {E::PromptDrawn, E::EditorOpened}, "ha"},
      {"download", {E::Dialled, E::Connected, E::DownloadStarted}, "pgha"},
      {"upload", {E::Dialled, E::Connected, E::UploadStarted}, "pgha"},
      {"download over the pager", {E::DisplayStarted, E::PagerWaiting, E::DownloadStarted}, "ha"},
      {"download while opening", {E::OpenStarted, E::DownloadStarted}, "ha"},
      {"after the download", {E::DownloadStarted, E::TransferEnded}, "olcdupghamqb"},
      {"closing", {E::CloseRequested}, ""},
      {"closing during a download", {E::DownloadStarted, E::CloseRequested}, ""},
      // The mail run has the open packet's replies and opens the packet it brings.
      {"mail run", {E::MailRunStarted}, "cdgha"},
      {"mail run at the prompt", {E::PromptDrawn, E::MailRunStarted}, "cdgha"},
      {"mail run and a download", {E::Dialled, E::Connected, E::DownloadStarted, E::MailRunStarted}, "gha"},
      {"after the mail run", {E::MailRunStarted, E::MailRunEnded}, "olcdupghamqb"},
      {"closing during a mail run", {E::MailRunStarted, E::CloseRequested}, ""},
  };
  // The allowed string is compared whole, so a command that is wrongly allowed fails the row just
  // as a missing one does.
  for (const TCase& c : cases) EXPECT_EQ(AllowedLetters(After(c.Events)), c.Allowed) << c.Name;
}

// The reader tells the modes what it does: its pager wait is a Pager in which
// no command starts it again; closing calls the wait off.
TEST(MainModes, FedByTheReader) {
  test::TFakeHost host;
  test::TRecordingTerminal screen;
  TMessageReader reader{host, screen};
  // Set afterwards because the reader's constructor already needs the host.
  host.Reader = &reader;
  test::TestPacket p;
  test::TestMessage longOne;
  longOne.Subject = "Long";
  // Forty numbered lines give the reader something to page through.
  for (int i = 1; i <= 40; ++i) longOne.Lines.push_back("Line " + std::to_string(i));
  p.Conferences = {{"1", "General", {longOne}}};
  p.Write(host.Work / "TESTBBS");
  std::string error;
  // Asserted, since without the control data the reader has no conference to open and the later
  // checks would say nothing.
  ASSERT_TRUE(ReadControlFile(host.Work.path(), "TESTBBS", reader.ControlInfo, error)) << error;
  // No packet is opened through the reader here, so the loaded flag and the conference grid are
  // filled in by hand. The entry at 1 matches the packet written above, number "1" and "General",
  // and is the selected one.
  reader.PacketLoaded = true;
  host.SetGridCell(0, 1, "1");
  host.SetGridCell(1, 1, "General");
  host.SetGridRowCount(2);
  host.Selected = 1;

  TMainModes modes;
  // Only the reader feeds the modes; the other two sources are null. The subscriptions are kept in
  // a local declared after the modes and the reader, so they are destroyed before either.
  TSubscriptions feed = FeedModes(modes, reader, nullptr, nullptr);
  std::vector<std::string> atWait;
  host.DuringWait = [&] {
    // Records two facts in one string: the mode, and " open" behind it if OpenConference were
    // allowed. A plain "Pager" therefore also proves that the reader could not be started again
    // from inside its own wait.
    atWait.push_back(ModeName(modes.State()) + std::string(modes.Allows(TCommand::OpenConference) ? " open" : ""));
    // The window closes while the pager waits: the wait is called off, as the
    // window's wait does when the modes say so.
    modes.On(E::CloseRequested);
    // Taking the key away is how this fake host calls the wait off.
    if (modes.Closing()) host.AutoKey.reset();
  };
  // Must be set before the conference is opened, as the wait happens inside that call.
  host.AutoKey = " ";
  // Runs the whole display, wait and hook included, before it returns, so the checks below see the
  // finished state. It returns true although the wait was called off.
  ASSERT_TRUE(reader.OpenConference());
  EXPECT_EQ(atWait, std::vector<std::string>{"Pager"});
  // A single wait: after being called off, the reader does not go on to another page.
  EXPECT_EQ(host.Waits, 1);
  EXPECT_FALSE(reader.Busy());
  // The reader's own events after the close request must not bring the modes back out of Closing.
  EXPECT_EQ(modes.State(), M::Closing);
}

}  // namespace
}  // namespace tovrik
