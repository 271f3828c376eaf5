// The one owner of the terminal and the keyboard: what the main window is doing
// (its mode), who gets the bytes typed in the terminal, which commands may run
// now, and what closing the window does. The window, the online control and the
// command line ask it; the reader, the packet opener, the telnet client and the
// auto-download tell it what they do (FeedModes). It knows no toolkit and does
// nothing itself: a transition returns the effects its caller carries out.
//
// The machine has a resting part and activities over it. The resting part is
// the input mode: where typed keys go when no activity holds them.
//
//              PromptDrawn                    PagerWaiting
//     Idle -------------------> Prompt -------------------------> pager keys
//      ^   <----ReaderLetGo----          <-------PromptDrawn-------    |
//      +-------------------------ReaderLetGo---------------------------+
//      |
//      | Dialled (from every resting part; Online stays Online)
//      v
//   Connecting ---Connected, ConnectFailed---> Online
//      |                                         |
//      +------PromptDrawn, PagerWaiting----------+--> Prompt, pager keys
//
//   ReaderLetGo is a pager key, a new packet's listing or a called-off wait; it
//   leaves Connecting and Online alone (the keys stay the BBS's until the reader
//   takes them). Disconnected and ConnectFailed leave the keys with the BBS.
//
// Activities come and go over it, each between its start and end events, in
// any order (a download may start while a packet is being opened and end after
// it); the resting part moves underneath them:
//
//   Opening   OpenStarted .. OpenEnded          a packet is unpacked and listed
//   Pager     DisplayStarted .. DisplayEnded    a message is shown (its "--More--" waits included)
//   Editor    EditorOpened .. EditorClosed      the reply editor is up over the prompt
//   Download  DownloadStarted .. TransferEnded  a transfer has the local port
//   Upload    UploadStarted .. TransferEnded
//   MailRun   MailRunStarted .. MailRunEnded    "Get Mail" runs on its worker thread
//   Closing   CloseRequested --(no transfer, no mail run)------------------> closed: meFinishClose
//                            --(a transfer: meCancelTransfer, a mail run: meCancelMailRun)--> waiting
//             waiting  --TransferEnded: meDrainLoopback--> draining (the cancel on its way out)
//             draining --LoopbackDrained-----------------> closed: meFinishClose (waiting while a mail run goes on)
//             waiting  --MailRunEnded, no transfer-------> closed: meFinishClose
//             waiting, draining --CloseTimedOut----------> closed: meFinishClose
//
// State() is the first of Closing, Download/Upload, Editor, Pager, Opening, MailRun
// that is active, else the resting part (Prompt, Connecting, Online or Idle). Each
// mode says:
//
//   mode        typed keys go to          commands it allows       closing
//   Idle        nobody                    all                      closes
//   Prompt      the reader's prompt       all                      closes
//   Connecting  the BBS                   all                      closes (hangs up)
//   Online      the BBS                   all                      closes (hangs up)
//   Opening     nobody; the BBS's stay    Hang Up, About           closes
//   Pager       the pager (the BBS's      Hang Up, About           ends the display, closes
//               until it waits)
//   Editor      nobody (the editor has    Hang Up, About           closes
//               its own window)
//   Download,   the protocol (typed keys  Pack Replies, Configu-   cancels, waits for the end
//   Upload      beep; Ctrl+X cancels)     ration, Hang Up, About   and the cancel's way out
//   MailRun     (leaves the keys alone)   Open Conference, Dial,   cancels, waits for its end
//                                         Configuration, Hang Up,
//                                         About
//   Closing     the protocol while it     none
//               ends, then nobody
//
// A command runs only when the resting part and every active activity allow it
// (kAllowed in MainModes.cpp); the window beeps for a refused one. Nothing that
// starts the reader again can run while a message is on its way to the screen
// (the pager waits for its key in the window's own event loop) or while the
// opener and the editor pump events, so none of them is ever re-entered.
//
// A feature adds its mode here: an enumerator (with its row in kAllowed), its
// start and end events, and a case in On(); a command adds a TCommand and its
// bit in the rows that allow it.
#pragma once

#include <cstdint>
#include <functional>

#include "app/OnlineControl.h"
#include "platform/Event.h"

namespace tovrik {

class TAutoDownload;
class TMessageReader;
class TPacketOpener;

enum class TMode : uint8_t {
  Idle,        // nothing holds the keyboard: typed keys go nowhere
  Opening,     // a packet is being unpacked and listed (its events are pumped)
  Prompt,      // the reader's prompt takes the one-key commands
  Pager,       // the reader is showing a message; its "--More--" may wait for a key
  Editor,      // the reply editor is up over the reader's prompt
  Connecting,  // Dial: keys go to the BBS while the connection is being made
  Online,      // keys go to the BBS (also after the BBS has gone, until the reader takes them)
  Download,    // a transfer receives on the local port: its bytes go to the BBS
  Upload,      // a transfer sends on the local port
  Closing,     // the window is closing: it waits for a running transfer's end
  MailRun,     // "Get Mail" sends the replies and fetches the packet beside the window
};
inline constexpr int kModeCount = 11;

// Who gets a chunk that reaches the local server from the local port.
enum class TKeysTo : uint8_t {
  Nobody,    // dropped
  Reader,    // the reader's prompt or pager keys
  Bbs,       // to the BBS unchanged but for 255 doubled
  Transfer,  // the protocol's bytes: to the BBS while it is there; typed keys beep
};

enum class TModeEvent : uint8_t {
  // the reader
  PromptDrawn, PagerWaiting, ReaderLetGo, DisplayStarted, DisplayEnded, EditorOpened, EditorClosed,
  // the packet opener
  OpenStarted, OpenEnded,
  // the online control and the telnet client
  Dialled, Connected, ConnectFailed, Disconnected,
  BackToBbs,  // "Back to BBS": the keys go to the BBS again while it is connected or being dialled
  // the auto-download
  DownloadStarted, UploadStarted, TransferEnded,
  // the window
  CloseRequested, LoopbackDrained, CloseTimedOut,
  // the mail run
  MailRunStarted, MailRunEnded,
};

// The window's commands that depend on the mode.
enum class TCommand : uint8_t {
  OpenPacket, OpenLastPacket, OpenConference, Dial, UploadFile,  // write to the terminal or the BBS
  PackReplies, Configuration,                                      // need the reader at rest
  HangUp, About,                                                   // any time but closing
  GetMail, QueuedReplies,  // work on the open packet's replies and open a packet
  BackToBbs,                                                       // gives the terminal's keys to the BBS
  kCount
};

// What the caller of a transition does, as bits.
enum TModeEffect : uint8_t {
  meNone = 0,
  meCancelTransfer = 1,  // cancel the running transfer (its end follows as an event)
  meFinishClose = 2,     // run the closing steps and let the window go
  meDrainLoopback = 4,   // pass what the transfer left in the loopback on, then tell LoopbackDrained
  meCancelMailRun = 8,   // cancel the running mail run (its end follows as MailRunEnded)
};
using TModeEffects = uint8_t;

class TMainModes {
 public:
  TMode State() const;
  // The input mode of the resting part (imOnline from Dial until the reader takes
  // the keyboard).
  TInputMode InputMode() const { return keyboard_; }
  TKeysTo KeysTo() const;
  bool Allows(TCommand command) const;
  bool Closing() const { return close_ != clOpen; }
  // The closing steps have been given (meFinishClose): the window may go.
  bool Closed() const { return close_ == clClosed; }
  bool Transferring() const { return transfer_ != TMode::Idle; }
  bool MailRunning() const { return mailRun_; }
  // The terminal keeps the exit shortcut as a key (BBS users type Ctrl+X).
  bool TerminalKeepsExitKey() const { return KeysTo() == TKeysTo::Bbs || KeysTo() == TKeysTo::Transfer; }

  // The transition; what the caller must do.
  TModeEffects On(TModeEvent event);

 private:
  TInputMode keyboard_ = imIdle;
  enum TLink : uint8_t { lkDown, lkConnecting, lkUp } link_ = lkDown;
  bool opening_ = false;
  bool display_ = false;
  bool editor_ = false;
  TMode transfer_ = TMode::Idle;  // Download, Upload or Idle
  bool mailRun_ = false;
  // Closing: asked for, waiting for a transfer's end and for its last bytes
  // (the cancel) to pass the loopback, then closed.
  enum TClose : uint8_t { clOpen, clWaiting, clDraining, clClosed } close_ = clOpen;
};

// Tells modes what the reader, the packet opener and the auto-download do (any
// of the last two may be null); the online control tells it the connection's
// events itself. act runs the effects of each transition. The subscriptions
// end with the returned object.
[[nodiscard]] TSubscriptions FeedModes(TMainModes& modes, TMessageReader& reader, TPacketOpener* opener,
                                       TAutoDownload* download, std::function<void(TModeEffects)> act = {});

const char* ModeName(TMode mode);

}  // namespace tovrik
