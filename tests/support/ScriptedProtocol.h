// A line protocol of the tests' own on the transfer engine, so that the engine's
// paths can be driven from the far side of a port. The far side sends one
// command per line:
//   OFFER name size   offer a file (start line, accept, open; "GO" or "SKIP")
//   DATA text         write the text at the current offset
//   SEEK n            move the file offset to n (a resend)
//   EOF               close the file, log it ("OK")
//   STATUS n          set the status code
//   ERROR n           report the error code n
//   FAIL              go to the error state
//   THROW             throw from inside the pass
//   END               clean up and finish ("BYE")
// The protocol says "READY" on its first step and "CANCEL" as its cancel
// sequence. Also the engine's own helpers for tests: a sink on a test's
// user-interface thread and a recorder of the component's events.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/PortRig.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolEngine.h"

namespace tovrik::test {

class TScriptedProtocol final : public TTransferProtocol {
 public:
  enum TState { sWait, sError, sCleanup, sDone };

  explicit TScriptedProtocol(TProtocolType type = ptZmodem) : type_(type) {}

  TProtocolType Type() const override { return type_; }
  void ApplyDefaults(TTransferSettings& settings) override { settings.BlockLength = 1024; }

  void ReceiverPrepare(TransferState& st) override {
    ResetTransferCounters(st);
    ShowFirstStatus(st);
    st.Port->DiscardInput();
    state_ = sWait;
    line_.clear();
  }

  TPassMode ReceiverStep(TransferState& st, const TStepEvent& ev) override {
    switch (state_) {
      case sWait:
        if (ev.Msg == smStart) {
          Say(st, "READY");
          return pmWait;
        }
        while (state_ == sWait && st.Port->InputReady()) {
          const char c = static_cast<char>(st.Port->ReadByte());
          if (c != '\n') {
            line_ += c;
            continue;
          }
          const std::string line = line_;
          line_.clear();
          Command(st, line);
        }
        return state_ == sWait ? pmWait : pmAgain;
      case sError:
        if (st.FileOpen) {
          CloseWritten(st);
          NotifyLog(st, LogReceiveFail);
        }
        state_ = sCleanup;
        return pmAgain;
      case sCleanup:
        ShowLastStatus(st);
        st.Port->DiscardInput();
        state_ = sDone;
        Say(st, "BYE");
        FinishTransfer(st);
        return pmWait;
      case sDone: return pmWait;
    }
    return pmWait;
  }

  bool Done() const override { return state_ == sDone; }
  const char* StateName() const override {
    static const char* const kNames[] = {"sWait", "sError", "sCleanup", "sDone"};
    return kNames[state_];
  }
  void EnterErrorState(TransferState&) override { state_ = sError; }
  void SendCancelSequence(TransferState& st) override {
    if (st.Port->Open()) Say(st, "CANCEL");
    st.Status = tsCancelRequested;
    st.ForceStatus = true;
  }

 private:
  static void Say(TransferState& st, const std::string& text) {
    const std::string line = text + "\n";
    st.Port->WriteBlock(line.data(), line.size());
  }

  void Skip(TransferState& st) {
    st.Status = tsFileSkipped;
    NotifyLog(st, LogReceiveSkip);
    Say(st, "SKIP");
  }

  void Command(TransferState& st, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "OFFER") {
      std::string name;
      int64_t size = 0;
      in >> name >> size;
      st.Pathname = JoinDestination(st.Settings.DestinationDirectory, name);
      st.AnnouncedSize = size;
      st.BytesRemaining = size;
      st.BytesTransferred = 0;
      st.FileOffset = 0;
      st.Status = tsOk;
      NotifyLog(st, LogReceiveStart);
      if (!AskAccept(st)) return Skip(st);
      OpenForWrite(st);
      if (st.ErrorCode != 0) {
        SendCancelSequence(st);
        state_ = sError;
        return;
      }
      if (st.Status == tsNoLocalFile || st.Status == tsCantWrite) return Skip(st);
      StartTransferTimer(st);
      st.ForceStatus = true;
      Say(st, "GO");
    } else if (verb == "DATA") {
      const std::string text = line.size() > 5 ? line.substr(5) : std::string();
      if (!WriteReceivedBlock(st, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        SendCancelSequence(st);
        state_ = sError;
        return;
      }
      st.FileOffset += static_cast<int64_t>(text.size());
      st.BytesTransferred += static_cast<int64_t>(text.size());
      st.BytesRemaining -= static_cast<int64_t>(text.size());
    } else if (verb == "SEEK") {
      in >> st.FileOffset;
      st.BytesTransferred = st.FileOffset;
    } else if (verb == "EOF") {
      CloseWritten(st);
      KeepReceivedFile(st);
      NotifyLog(st, st.ErrorCode == 0 ? LogReceiveOk : LogReceiveFail);
      Say(st, "OK");
    } else if (verb == "STATUS") {
      in >> st.Status;
    } else if (verb == "ERROR") {
      int code = 0;
      in >> code;
      ReportError(st, code);
    } else if (verb == "FAIL") {
      state_ = sError;
    } else if (verb == "THROW") {
      throw std::runtime_error("scripted failure");
    } else if (verb == "END") {
      state_ = sCleanup;
    }
  }

  TProtocolType type_;
  TState state_ = sDone;
  std::string line_;
};

// Notifications to a test's user-interface thread: calls through the port (its
// user-interface thread is the test's), the finish queued there.
class TTestSink final : public TNotifySink {
 public:
  explicit TTestSink(TUiThread& ui) : ui_(ui) {}
  void Post(TComPort&, std::function<void()> fn) override { ui_.Post(std::move(fn)); }

 private:
  TUiThread& ui_;
};

// The component's events as text, in order, and whether each ran on the
// user-interface thread.
struct TEventRecorder {
  std::vector<std::string> Events;
  int Finishes = 0;
  int LastFinish = 0;
  bool OffUiThread = false;

  void Attach(TCustomProtocol& p, TUiThread& ui) {
    auto note = [this, &ui](const std::string& e) {
      if (!ui.IsUiThread()) OffUiThread = true;
      Events.push_back(e);
    };
    p.OnProtocolStatus = [note](TCustomProtocol&, uint16_t o) { note("status " + std::to_string(o)); };
    p.OnProtocolLog = [note](TCustomProtocol&, uint16_t l) { note("log " + std::to_string(l)); };
    p.OnProtocolAccept = [note](TCustomProtocol&, bool&, std::string& f) { note("accept " + f); };
    p.OnProtocolError = [note](TCustomProtocol&, int e) { note("error " + std::to_string(e)); };
    p.OnProtocolFinish = [this, note](TCustomProtocol& cp, int e) {
      note("finish " + std::to_string(e));
      ++Finishes;
      LastFinish = e;
      if (cp.TransferActive()) OffUiThread = true;  // the transfer must be over by now
    };
  }
  // The events other than periodic status updates.
  std::vector<std::string> Milestones() const {
    std::vector<std::string> out;
    for (const auto& e : Events)
      if (e != "status 0") out.push_back(e);
    return out;
  }
};

}  // namespace tovrik::test
