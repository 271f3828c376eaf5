// The receiver on a scripted port: a protocol component bound to a TScriptPort,
// receiving into a fresh folder with its history file beside it, a sender side
// that builds frames with the framing's own send half, and a transcript of
// what the receiver sends back ("ZRINIT:27 ZRPOS@0 CANCEL 'ATTN'").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"
#include "transfer/ZmodemFraming.h"
#include "ScriptPort.h"

namespace tovrik::test {

inline std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What a receiver wrote, frame by frame: hex headers by name (ZF0 in hex for the
// flag frames, @position for the others; the CR, LF and XON after them left
// out), "CANCEL" for the cancel sequence, and any other bytes quoted.
inline std::string Transcript(const std::string& sent) {
  std::string out, raw;
  const auto token = [&](const std::string& t) {
    if (!raw.empty()) {
      out += (out.empty() ? "'" : " '") + raw + "'";
      raw.clear();
    }
    if (!t.empty()) out += (out.empty() ? "" : " ") + t;
  };
  const std::string cancel = CancelSequence();
  size_t i = 0;
  while (i < sent.size()) {
    if (sent.compare(i, cancel.size(), cancel) == 0) {
      token("CANCEL");
      i += cancel.size();
      continue;
    }
    if (sent.compare(i, 4, "**\x18" "B") == 0 && i + 18 <= sent.size()) {
      TZmodemFraming f;
      TByteCursor in(AsBytes(sent).subspan(i, 18));
      if (f.CheckForHeader(in) == THeaderResult::hrComplete) {
        const TZHeader& h = f.Header();
        char flags[8];
        std::snprintf(flags, sizeof flags, "%02x", h.ZF0());
        const bool flagFrame = h.Type == ZRINIT || h.Type == ZSKIP || h.Type == ZNAK;
        token(FrameTypeName(h.Type) + (flagFrame ? ":" + std::string(flags) : "@" + std::to_string(h.Position())));
        i += 18;
        if (sent.compare(i, 2, "\r\x8a") == 0) i += 2;
        if (i < sent.size() && sent[i] == '\x11') ++i;
        continue;
      }
    }
    raw += sent[i++];
  }
  token("");
  return out;
}

// The sender's side of a session: frames as a standard sender sends them
// (binary headers with CRC-32 unless asked otherwise).
class TSenderFrames {
 public:
  TZEscaper Esc;
  bool Crc32 = true;

  std::string Header(uint8_t type, std::array<uint8_t, 4> data) {
    std::string s;
    AppendBinaryHeader(s, Esc, type, data, Crc32);
    return s;
  }
  std::string At(uint8_t type, uint32_t pos) { return Header(type, TZHeader::PositionBytes(pos)); }
  // ZFILE with management option zf1 and conversion option zf0, then its
  // subpacket: name NUL info NUL.
  std::string File(const std::string& name, const std::string& info, uint8_t zf1 = 0, uint8_t zf0 = 0) {
    std::string s = Header(ZFILE, {0, 0, zf1, zf0});
    std::string sub = name;
    sub += '\0';
    sub += info;
    sub += '\0';
    AppendSubpacket(s, Esc, AsBytes(sub), ZCRCW, Crc32);
    return s;
  }
  // A subpacket whose data travel as raw (escapes written by hand) and decode to
  // data.
  std::string RawSubpacket(const std::string& raw, const std::string& data, uint8_t end) {
    std::string s = raw;
    s += char(ZDLE);
    s += char(end);
    std::string whole;
    AppendSubpacket(whole, Esc, AsBytes(data), end, Crc32);
    // The CRC is what follows ZDLE and the end letter in the encoder's own form.
    const size_t at = whole.rfind(std::string{char(ZDLE), char(end)});
    s += whole.substr(at + 2);
    return s;
  }
  std::string Subpacket(const std::string& data, uint8_t end) {
    std::string s;
    AppendSubpacket(s, Esc, AsBytes(data), end, Crc32);
    return s;
  }
  // ZDATA at pos and the data in subpackets of size bytes, ZCRCG between and
  // the last ending with end.
  std::string Data(uint32_t pos, const std::string& data, size_t size = 1024, uint8_t end = ZCRCE) {
    std::string s = At(ZDATA, pos);
    size_t i = 0;
    do {
      const size_t n = std::min(size, data.size() - i);
      s += Subpacket(data.substr(i, n), i + n >= data.size() ? end : ZCRCG);
      i += n;
    } while (i < data.size());
    return s;
  }
  std::string Eof(uint32_t pos) { return At(ZEOF, pos); }
  std::string Fin() { return HexHeader(ZFIN, {0, 0, 0, 0}); }
};

struct TReceiverRig {
  TempDir Tmp;
  std::filesystem::path Dest = Tmp / "dest";
  TScriptPort Port;
  TProtocol Protocol;
  TProtocolLog Log;
  std::vector<int> Errors;
  std::optional<int> Finish;
  TSenderFrames Sender;

  TReceiverRig() {
    std::filesystem::create_directory(Dest);
    Protocol.SetComPort(&Port);
    Protocol.SetProtocolType(ptZmodem);
    Protocol.SetDestinationDirectory(Dest.string());
    Log.HistoryName = (Tmp / "TRANSFER.HIS").string();
    Log.DateTimeText = [] { return std::string("DATE"); };
    Protocol.SetProtocolLog(&Log);
    Protocol.OnProtocolError = [this](TCustomProtocol&, int code) { Errors.push_back(code); };
    Protocol.OnProtocolFinish = [this](TCustomProtocol&, int code) { Finish = code; };
  }

  // Starts the receive and lets the first reply go (ZRINIT after 9 ticks);
  // returns its transcript.
  std::string Start() {
    Protocol.ReceiveFiles();
    return Wait(9);
  }
  // The sender sends bytes; returns the transcript of the replies they caused.
  std::string Send(const std::string& bytes) {
    Port.Receive(bytes);
    return Replies();
  }
  // Sends bytes in pieces of chunk bytes.
  std::string SendInPieces(const std::string& bytes, size_t chunk) {
    for (size_t i = 0; i < bytes.size(); i += chunk) Port.Receive(bytes.substr(i, chunk));
    return Replies();
  }
  std::string Replies() { return Transcript(Port.TakeSent()); }
  // A whole file offered at position 0 and sent at once: the replies to its ZFILE,
  // and to its data and ZEOF once the short delay has passed ("ZRPOS@0 ZRINIT:27").
  std::string SendWholeFile(const std::string& name, const std::string& data, const std::string& date = "0") {
    std::string replies = Send(Sender.File(name, std::to_string(data.size()) + " " + date));
    const std::string body = Sender.Data(0, data);
    replies += " " + Send(body + Sender.Eof(static_cast<uint32_t>(data.size())));
    return replies + Wait(9);
  }
  // Lets ticks pass; returns the transcript of what that caused.
  std::string Wait(int64_t ticks) {
    Port.Advance(ticks);
    return Replies();
  }
  std::string History() {
    std::error_code ec;
    if (!std::filesystem::exists(Tmp / "TRANSFER.HIS", ec)) return "";
    return ReadFile(Tmp / "TRANSFER.HIS");
  }
  std::string Received(const std::string& name) { return ReadFile(Dest / name); }
  bool Done() const { return Finish.has_value(); }
};

}  // namespace tovrik::test
