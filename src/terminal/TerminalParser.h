// The escape-sequence parser: turns the terminal's byte stream into printable
// characters and complete commands with numeric parameters (VT100/ANSI, and VT52
// while in VT52 mode). It touches nothing outside itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik {

// What FeedChar made of a byte.
enum TFeedResult : uint8_t {
  frNone = 0,      // nothing: ignored byte, invalid or unsupported sequence
  frChar = 1,      // printable byte 32..126 in ground state
  frHighChar = 2,  // byte 127..255 in ground state
  frPending = 3,   // byte taken into an unfinished sequence
  frCommand = 4,   // a command is complete; CommandCode, ParamCount and Param describe it
};

// The commands between parser and emulator, with what produces them.
enum TVT100Command : uint8_t {
  vcNone = 0,              // ESC 1, ESC 2 (complete, no effect)
  vcChar = 1,              // printable byte
  vcCursorPos = 2,         // CSI H, CSI f, VT52 ESC H, VT52 ESC Y r c
  vcCursorUp = 3,          // CSI A, VT52 ESC A
  vcCursorDown = 4,        // CSI B, VT52 ESC B
  vcCursorRight = 5,       // CSI C, VT52 ESC C
  vcCursorLeft = 6,        // CSI D, VT52 ESC D
  vcSetMode = 13,          // CSI h, ESC =, VT52 ESC =, VT52 ESC <
  vcSetAttr = 16,          // CSI m
  vcSaveCursor = 17,       // ESC 7, CSI s
  vcRestoreCursor = 18,    // ESC 8, CSI u
  vcStatusReport = 19,     // CSI n
  vcHorzTab = 34,          // HT
  vcVertTab = 40,          // VT
  vcIdentify = 41,         // CSI c, ESC Z, VT52 ESC Z
  vcDeleteChars = 43,      // CSI P
  vcDeleteLines = 45,      // CSI M
  vcEraseChars = 49,       // CSI X
  vcEraseDisplay = 50,     // CSI J, FF, VT52 ESC J
  vcEraseLine = 52,        // CSI K, VT52 ESC K
  vcSetTabStop = 65,       // ESC H
  vcInsertChars = 66,      // CSI @
  vcInsertLines = 67,      // CSI L
  vcNextLine = 76,         // ESC E
  vcReverseIndex = 88,     // ESC M, VT52 ESC I
  vcResetTerminal = 89,    // ESC c, CSI 61"p
  vcResetMode = 90,        // CSI l, ESC >, VT52 ESC >
  vcClearTabs = 106,       // CSI g
  vcScrollRegion = 113,    // CSI r
  vcEnquiry = 114,         // ENQ
  vcBell = 115,            // BEL
  vcBackspace = 116,       // BS
  vcLineFeed = 117,        // LF
  vcCarriageReturn = 118,  // CR
  vcShiftOut = 119,        // SO, VT52 ESC F
  vcShiftIn = 120,         // SI, VT52 ESC G
  vcIndex = 121,           // ESC D
  vcAlignTest = 122,       // ESC # 8
  vcDoubleHeight = 123,    // ESC # 3 [0 = top half], ESC # 4 [1 = bottom half]
  vcDoubleWidth = 124,     // ESC # 6
  vcLoadLeds = 125,        // CSI q
  vcReportParams = 126,    // CSI x
  vcSingleWidth = 127,     // ESC # 5
  vcSelfTest = 128,        // CSI y
  vcDesignate = 129,       // ESC ( x, ESC ) x: [G0 or G1, set]
};

// Special parameter values.
inline constexpr int32_t kParamEmpty = -1;       // empty parameter (before defaults)
inline constexpr int32_t kParamDecPrivate = -2;  // first parameter of CSI ? ...
inline constexpr int32_t kParamKeypadMode = 999; // keypad mode in set/reset mode

// The abstract parser: every operation returns "nothing".
class TTerminalParser {
 public:
  virtual ~TTerminalParser() = default;
  virtual TFeedResult FeedChar(uint8_t ch) {
    (void)ch;
    return frNone;
  }
  virtual uint8_t CommandCode() const { return vcNone; }
  virtual int ParamCount() const { return 0; }
  // The i-th parameter (0-based); 0 when i is outside 0 .. ParamCount - 1.
  virtual int32_t Param(int i) const {
    (void)i;
    return 0;
  }
  // The bytes of the current sequence when CommandCode is not 0, else empty.
  virtual std::string SequenceText() const { return {}; }
  // Empties the sequence, sets CommandCode to 0 and ParamCount to 0; keeps the state
  // and the VT52 flag.
  virtual void ResetParser() {}
};

class TVT100Parser final : public TTerminalParser {
 public:
  // An unfinished sequence may hold this many bytes; the byte that would make it
  // longer abandons it (frNone, back to ground state).
  static constexpr size_t kMaxSequence = 4096;
  // A sequence with more parameters (the DEC private marker included) is abandoned.
  static constexpr int kMaxParams = 256;

  TVT100Parser();

  TFeedResult FeedChar(uint8_t ch) override;
  uint8_t CommandCode() const override { return code_; }
  int ParamCount() const override { return paramCount_; }
  int32_t Param(int i) const override {
    return (i >= 0 && i < paramCount_) ? params_[i] : 0;
  }
  std::string SequenceText() const override;
  void ResetParser() override;

  // The current sequence without copying (valid until the next FeedChar).
  std::string_view Sequence() const {
    return std::string_view(reinterpret_cast<const char*>(seq_), seqLen_);
  }
  // True while VT52 sequences are read.
  bool VT52Mode() const { return vt52_; }
  // True where a printable byte (32..126) is a character: no sequence is under way.
  bool AtRest() const { return state_ == TState::Ground || state_ == TState::Done; }
  // What FeedChar leaves after a run of printable bytes fed at rest, each giving
  // frChar, of which `last` was the last: the reader of the run feeds them to the
  // screen itself.
  void TookPrintable(uint8_t last) {
    paramCount_ = 0;
    seq_[0] = last;
    seqLen_ = 1;
    code_ = vcChar;
    state_ = TState::Done;
  }
  // The parser state, 0..9 (ground, escape, CSI, line size, G0 designate,
  // G1 designate, other designate, done, interrupted, VT52 address).
  uint8_t ParserState() const { return static_cast<uint8_t>(state_); }

 private:
  enum class TState : uint8_t {
    Ground = 0,       // waiting for a character or the start of a sequence
    Escape = 1,       // after ESC: waiting for the byte that selects the sequence
    Csi = 2,          // after ESC [: collecting parameters and intermediates
    LineSize = 3,     // after ESC #: waiting for the size digit
    G0Designate = 4,  // after ESC (: waiting for the set's final byte
    G1Designate = 5,  // after ESC ): waiting for the set's final byte
    OtherDesignate = 6,  // after ESC * + - . /: waiting for a final to ignore
    Done = 7,         // a result came from a non-control byte
    Interrupted = 8,  // a control byte was executed inside (or outside) a sequence
    VT52Address = 9,  // after VT52 ESC Y: waiting for row and column
  };

  TFeedResult ControlByte(uint8_t ch);
  TFeedResult EscapeByte(uint8_t ch);
  TFeedResult VT52EscapeByte(uint8_t ch);
  TFeedResult CsiFinal(uint8_t ch);
  TFeedResult LineSizeByte(uint8_t ch);
  TFeedResult DesignateByte(uint8_t ch);
  TFeedResult VT52AddressByte(uint8_t ch);
  bool ParseCsiParams();
  TFeedResult Abandon();
  TFeedResult Command(uint8_t code) {
    code_ = code;
    return frCommand;
  }
  TFeedResult Command(uint8_t code, int32_t p0) {
    params_[0] = p0;
    paramCount_ = 1;
    return Command(code);
  }
  TFeedResult Command(uint8_t code, int32_t p0, int32_t p1) {
    params_[0] = p0;
    params_[1] = p1;
    paramCount_ = 2;
    return Command(code);
  }

  TState state_ = TState::Ground;
  TState savedState_ = TState::Ground;
  uint8_t code_ = vcNone;
  bool vt52_ = false;
  int paramCount_ = 0;
  size_t seqLen_ = 0;
  size_t savedLen_ = 0;
  // Fixed buffers: the bounds above keep memory constant whatever the stream.
  int32_t params_[kMaxParams];
  uint8_t seq_[kMaxSequence];
  uint8_t saved_[kMaxSequence];
};

}  // namespace tovrik
