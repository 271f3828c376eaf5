#include "app/MainModes.h"

#include "app/AutoDownload.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"

namespace tovrik {

namespace {

constexpr uint16_t Bit(TCommand c) { return static_cast<uint16_t>(1u << static_cast<unsigned>(c)); }
constexpr uint16_t kAll = (1u << static_cast<unsigned>(TCommand::kCount)) - 1;
constexpr uint16_t kAnyTime = Bit(TCommand::HangUp) | Bit(TCommand::About);
// Commands that leave the terminal and the BBS alone but need the reader at rest.
constexpr uint16_t kReaderAtRest = Bit(TCommand::PackReplies) | Bit(TCommand::Configuration);

// What each mode allows, as the resting part or as an activity. Opening, the
// pager and the editor pump events inside a command of their own: nothing that
// writes to the terminal or starts the reader again may run inside them. A
// transfer has the port: nothing may write to the terminal or the BBS.
constexpr uint16_t kAllowed[kModeCount] = {
    /* Idle       */ kAll,
    /* Opening    */ kAnyTime,
    /* Prompt     */ kAll,
    /* Pager      */ kAnyTime,
    /* Editor     */ kAnyTime,
    /* Connecting */ kAll,
    /* Online     */ kAll,
    /* Download   */ kAnyTime | kReaderAtRest,
    /* Upload     */ kAnyTime | kReaderAtRest,
    /* Closing    */ 0,
    // The mail run packs, sends and marks the open packet's replies and opens the
    // packet it fetches: nothing else may touch them or open another meanwhile.
    /* MailRun    */ kAnyTime | Bit(TCommand::OpenConference) | Bit(TCommand::Dial) | Bit(TCommand::Configuration),
};

constexpr uint16_t Allowed(TMode m) { return kAllowed[static_cast<int>(m)]; }

}  // namespace

const char* ModeName(TMode mode) {
  static constexpr const char* kNames[kModeCount] = {"Idle",       "Opening", "Prompt",   "Pager",  "Editor",
                                                     "Connecting", "Online",  "Download", "Upload", "Closing",
                                                     "MailRun"};
  return kNames[static_cast<int>(mode)];
}

TMode TMainModes::State() const {
  if (close_ != clOpen) return TMode::Closing;
  if (transfer_ != TMode::Idle) return transfer_;
  if (editor_) return TMode::Editor;
  if (display_ || keyboard_ == imPager) return TMode::Pager;
  if (opening_) return TMode::Opening;
  if (mailRun_) return TMode::MailRun;
  switch (keyboard_) {
    case imReader: return TMode::Prompt;
    case imOnline: return link_ == lkConnecting ? TMode::Connecting : TMode::Online;
    case imIdle:
    case imPager: break;
  }
  return TMode::Idle;
}

TKeysTo TMainModes::KeysTo() const {
  // The protocol's bytes (the cancel sequence too) go out while the window closes.
  if (transfer_ != TMode::Idle || close_ == clDraining) return TKeysTo::Transfer;
  if (close_ != clOpen) return TKeysTo::Nobody;
  switch (keyboard_) {
    case imOnline: return TKeysTo::Bbs;
    case imReader:
    case imPager: return opening_ ? TKeysTo::Nobody : TKeysTo::Reader;
    case imIdle: break;
  }
  return TKeysTo::Nobody;
}

bool TMainModes::Allows(TCommand command) const {
  uint16_t allowed = Allowed(keyboard_ == imPager ? TMode::Pager : keyboard_ == imReader ? TMode::Prompt : TMode::Idle);
  if (opening_) allowed &= Allowed(TMode::Opening);
  if (display_) allowed &= Allowed(TMode::Pager);
  if (editor_) allowed &= Allowed(TMode::Editor);
  if (transfer_ != TMode::Idle) allowed &= Allowed(transfer_);
  if (mailRun_) allowed &= Allowed(TMode::MailRun);
  if (close_ != clOpen) allowed &= Allowed(TMode::Closing);
  return (allowed & Bit(command)) != 0;
}

TModeEffects TMainModes::On(TModeEvent event) {
  switch (event) {
    case TModeEvent::PromptDrawn: keyboard_ = imReader; break;
    case TModeEvent::PagerWaiting: keyboard_ = imPager; break;
    case TModeEvent::ReaderLetGo:
      if (keyboard_ == imReader || keyboard_ == imPager) keyboard_ = imIdle;
      break;
    case TModeEvent::DisplayStarted: display_ = true; break;
    case TModeEvent::DisplayEnded: display_ = false; break;
    case TModeEvent::EditorOpened: editor_ = true; break;
    case TModeEvent::EditorClosed: editor_ = false; break;
    case TModeEvent::OpenStarted: opening_ = true; break;
    case TModeEvent::OpenEnded: opening_ = false; break;
    case TModeEvent::Dialled:
      keyboard_ = imOnline;
      if (link_ == lkDown) link_ = lkConnecting;
      break;
    case TModeEvent::BackToBbs:
      if (link_ != lkDown) keyboard_ = imOnline;
      break;
    case TModeEvent::Connected: link_ = lkUp; break;
    case TModeEvent::ConnectFailed:
    case TModeEvent::Disconnected: link_ = lkDown; break;
    case TModeEvent::DownloadStarted: transfer_ = TMode::Download; break;
    case TModeEvent::UploadStarted: transfer_ = TMode::Upload; break;
    case TModeEvent::TransferEnded:
      transfer_ = TMode::Idle;
      if (close_ != clWaiting) break;
      close_ = clDraining;
      return meDrainLoopback;
    case TModeEvent::LoopbackDrained:
      if (close_ != clDraining) break;
      if (mailRun_) {
        close_ = clWaiting;  // for the mail run's end
        break;
      }
      close_ = clClosed;
      return meFinishClose;
    case TModeEvent::CloseRequested: {
      if (close_ != clOpen) break;
      const TModeEffects cancel =
          (transfer_ != TMode::Idle ? meCancelTransfer : meNone) | (mailRun_ ? meCancelMailRun : meNone);
      if (cancel != meNone) {
        close_ = clWaiting;
        return cancel;
      }
      close_ = clClosed;
      return meFinishClose;
    }
    case TModeEvent::MailRunStarted: mailRun_ = true; break;
    case TModeEvent::MailRunEnded:
      mailRun_ = false;
      if (close_ != clWaiting || transfer_ != TMode::Idle) break;
      close_ = clClosed;
      return meFinishClose;
    case TModeEvent::CloseTimedOut:
      if (close_ != clWaiting && close_ != clDraining) break;
      close_ = clClosed;
      return meFinishClose;
  }
  return meNone;
}

TSubscriptions FeedModes(TMainModes& modes, TMessageReader& reader, TPacketOpener* opener, TAutoDownload* download,
                         std::function<void(TModeEffects)> act) {
  auto tell = [&modes, act = std::move(act)](TModeEvent event) {
    const TModeEffects effects = modes.On(event);
    if (effects != meNone && act) act(effects);
  };
  TSubscriptions subs;
  subs += reader.OnKeyboardTaken.Subscribe([tell](TReaderKeyboard part) {
    tell(part == rkPager ? TModeEvent::PagerWaiting : TModeEvent::PromptDrawn);
  });
  subs += reader.OnKeyboardReleased.Subscribe([tell] { tell(TModeEvent::ReaderLetGo); });
  subs += reader.OnDisplay.Subscribe(
      [tell](bool started) { tell(started ? TModeEvent::DisplayStarted : TModeEvent::DisplayEnded); });
  subs += reader.OnReply.Subscribe(
      [tell](bool started) { tell(started ? TModeEvent::EditorOpened : TModeEvent::EditorClosed); });
  if (opener) {
    subs += opener->OnOpening.Subscribe(
        [tell](bool started) { tell(started ? TModeEvent::OpenStarted : TModeEvent::OpenEnded); });
  }
  if (download) {
    subs += download->OnTransferStarted.Subscribe(
        [tell](bool upload) { tell(upload ? TModeEvent::UploadStarted : TModeEvent::DownloadStarted); });
    subs += download->OnTransferEnded.Subscribe([tell] { tell(TModeEvent::TransferEnded); });
  }
  return subs;
}

}  // namespace tovrik
