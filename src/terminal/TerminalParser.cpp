#include "terminal/TerminalParser.h"

#include <cstring>

namespace tovrik {

// Sequences recognised (ANSI mode):
//   ESC 1 / ESC 2  vcNone          ESC 7 DECSC   ESC 8 DECRC    ESC = DECKPAM
//   ESC > DECKPNM  ESC D IND       ESC E NEL     ESC H HTS      ESC M RI
//   ESC Z DECID    ESC c RIS       ESC # 3/4/5/6/8 line size, DECALN
//   ESC ( x / ESC ) x  G0/G1 designation (0 1 2 A B)
//   CSI @ A B C D H J K L M P X c f g h l m n q r s u x y, CSI 61"p
// VT52 mode: ESC < = > A B C D F G H I J K Y Z.
// Control bytes are executed wherever they appear; only ESC restarts a sequence.

namespace {

constexpr uint8_t kEsc = 27;

// CSI final bytes: code, minimum and maximum parameter count, default value.
// A code of 0 marks a final the parser does not know; kNoNormalise takes the
// parameters as they stand.
struct TCsiRule {
  uint8_t Code;
  uint8_t Min;
  uint16_t Max;
  int32_t Default;
};
constexpr uint16_t kNoNormalise = 0;

struct TCsiTable {
  TCsiRule Rules[128] = {};
  constexpr TCsiTable() {
    Rules['@'] = {vcInsertChars, 1, 1, 1};    // ICH
    Rules['A'] = {vcCursorUp, 1, 1, 1};       // CUU
    Rules['B'] = {vcCursorDown, 1, 1, 1};     // CUD
    Rules['C'] = {vcCursorRight, 1, 1, 1};    // CUF
    Rules['D'] = {vcCursorLeft, 1, 1, 1};     // CUB
    Rules['H'] = {vcCursorPos, 2, 2, 1};      // CUP
    Rules['J'] = {vcEraseDisplay, 1, 1, 0};   // ED
    Rules['K'] = {vcEraseLine, 1, 1, 0};      // EL
    Rules['L'] = {vcInsertLines, 1, 1, 1};    // IL
    Rules['M'] = {vcDeleteLines, 1, 1, 1};    // DL
    Rules['P'] = {vcDeleteChars, 1, 1, 1};    // DCH
    Rules['X'] = {vcEraseChars, 1, 1, 1};     // ECH
    Rules['c'] = {vcIdentify, 1, 1, 0};       // DA
    Rules['f'] = {vcCursorPos, 2, 2, 1};      // HVP
    Rules['g'] = {vcClearTabs, 1, 1, 0};      // TBC
    Rules['h'] = {vcSetMode, 0, kNoNormalise, 0};      // SM
    Rules['l'] = {vcResetMode, 0, kNoNormalise, 0};    // RM
    Rules['m'] = {vcSetAttr, 1, 30000, 0};             // SGR
    Rules['n'] = {vcStatusReport, 1, 1, -1};           // DSR
    Rules['q'] = {vcLoadLeds, 1, 30000, 0};            // DECLL
    Rules['r'] = {vcScrollRegion, 0, kNoNormalise, 0}; // DECSTBM
    Rules['s'] = {vcSaveCursor, 0, kNoNormalise, 0};
    Rules['u'] = {vcRestoreCursor, 0, kNoNormalise, 0};
    Rules['x'] = {vcReportParams, 1, 1, -1};           // DECREQTPARM
    Rules['y'] = {vcSelfTest, 0, kNoNormalise, 0};     // DECTST
  }
};
constexpr TCsiTable kCsi;

// Digits of one number beyond this many are dropped.
constexpr int kMaxDigits = 255;

}  // namespace

TVT100Parser::TVT100Parser() : params_{}, seq_{}, saved_{} {}

TFeedResult TVT100Parser::Abandon() {
  seqLen_ = 0;
  paramCount_ = 0;
  code_ = vcNone;
  state_ = TState::Ground;
  return frNone;
}

TFeedResult TVT100Parser::FeedChar(uint8_t ch) {
  if (state_ == TState::Done) {
    paramCount_ = 0;
    seqLen_ = 0;
    code_ = vcNone;
    state_ = TState::Ground;
  } else if (state_ == TState::Interrupted) {
    paramCount_ = 0;
    code_ = vcNone;
    std::memcpy(seq_, saved_, savedLen_);
    seqLen_ = savedLen_;
    state_ = savedState_;
  }

  if (ch < 32) return ControlByte(ch);

  if (seqLen_ >= kMaxSequence) return Abandon();
  seq_[seqLen_++] = ch;

  switch (state_) {
    case TState::Ground:
      state_ = TState::Done;
      code_ = vcChar;
      return ch < 127 ? frChar : frHighChar;
    case TState::Escape:
      return vt52_ ? VT52EscapeByte(ch) : EscapeByte(ch);
    case TState::Csi:
      if (ch < '@' || ch > '~') return frPending;
      state_ = TState::Done;
      return CsiFinal(ch);
    case TState::LineSize:
      return LineSizeByte(ch);
    case TState::G0Designate:
    case TState::G1Designate:
    case TState::OtherDesignate:
      return DesignateByte(ch);
    case TState::VT52Address:
      return VT52AddressByte(ch);
    case TState::Done:
    case TState::Interrupted:
      break;  // both were resolved above
  }
  return Abandon();
}

TFeedResult TVT100Parser::ControlByte(uint8_t ch) {
  if (ch == kEsc) {
    seq_[0] = kEsc;
    seqLen_ = 1;
    paramCount_ = 0;
    code_ = vcNone;
    state_ = TState::Escape;
    return frPending;
  }
  // The sequence in progress (without the control byte) is kept aside and comes
  // back at the next byte, so the control byte acts as if it were not inside it.
  savedState_ = state_;
  std::memcpy(saved_, seq_, seqLen_);
  savedLen_ = seqLen_;
  state_ = TState::Interrupted;
  seq_[0] = ch;
  seqLen_ = 1;
  const int keptCount = paramCount_;
  paramCount_ = 0;
  switch (ch) {
    case 5: return Command(vcEnquiry);            // ENQ
    case 7: return Command(vcBell);               // BEL
    case 8: return Command(vcBackspace);          // BS
    case 9: return Command(vcHorzTab, 1);         // HT
    case 10: return Command(vcLineFeed);          // LF
    case 11: return Command(vcVertTab, 1);        // VT
    case 12: return Command(vcEraseDisplay, 2);   // FF
    case 13: return Command(vcCarriageReturn);    // CR
    case 14: return Command(vcShiftOut);          // SO
    case 15: return Command(vcShiftIn);           // SI
    default:
      // CAN and SUB included: they do not cancel the sequence.
      paramCount_ = keptCount;
      code_ = vcNone;
      return frNone;
  }
}

TFeedResult TVT100Parser::EscapeByte(uint8_t ch) {
  switch (ch) {
    case '#': state_ = TState::LineSize; return frPending;
    case '(': state_ = TState::G0Designate; return frPending;
    case ')': state_ = TState::G1Designate; return frPending;
    case '*': case '+': case '-': case '.': case '/':
      state_ = TState::OtherDesignate;
      return frPending;
    case '[': state_ = TState::Csi; return frPending;
    default: break;
  }
  state_ = TState::Done;
  switch (ch) {
    case '1': case '2': return Command(vcNone);
    case '7': return Command(vcSaveCursor);                             // DECSC
    case '8': return Command(vcRestoreCursor);                          // DECRC
    case '=': return Command(vcSetMode, kParamDecPrivate, kParamKeypadMode);    // DECKPAM
    case '>': return Command(vcResetMode, kParamDecPrivate, kParamKeypadMode);  // DECKPNM
    case 'D': return Command(vcIndex);                                  // IND
    case 'E': return Command(vcNextLine);                               // NEL
    case 'H': return Command(vcSetTabStop);                             // HTS
    case 'M': return Command(vcReverseIndex);                           // RI
    case 'Z': return Command(vcIdentify, 0);                            // DECID
    case 'c': return Command(vcResetTerminal);                          // RIS
    default: code_ = vcNone; return frNone;                             // "<" included
  }
}

TFeedResult TVT100Parser::VT52EscapeByte(uint8_t ch) {
  state_ = TState::Done;
  switch (ch) {
    case '<':
      vt52_ = false;  // back to ANSI mode
      return Command(vcSetMode, kParamDecPrivate, 2);
    case '=': return Command(vcSetMode, kParamDecPrivate, kParamKeypadMode);
    case '>': return Command(vcResetMode, kParamDecPrivate, kParamKeypadMode);
    case 'A': return Command(vcCursorUp, 1);
    case 'B': return Command(vcCursorDown, 1);
    case 'C': return Command(vcCursorRight, 1);
    case 'D': return Command(vcCursorLeft, 1);
    case 'F': return Command(vcShiftOut);
    case 'G': return Command(vcShiftIn);
    case 'H': return Command(vcCursorPos, 1, 1);
    case 'I': return Command(vcReverseIndex);
    case 'J': return Command(vcEraseDisplay, 0);
    case 'K': return Command(vcEraseLine, 0);
    case 'Y':
      state_ = TState::VT52Address;
      code_ = vcCursorPos;
      paramCount_ = 0;
      return frPending;
    case 'Z': return Command(vcIdentify, 52);
    default: code_ = vcNone; return frNone;
  }
}

TFeedResult TVT100Parser::VT52AddressByte(uint8_t ch) {
  // The sequence is ESC Y row column; its length tells which byte this is, and it
  // survives a control byte between the two (the parameters do not).
  if (seqLen_ < 4) {
    params_[0] = seq_[2] - 31;
    paramCount_ = 1;
    code_ = vcCursorPos;
    return frPending;
  }
  state_ = TState::Done;
  return Command(vcCursorPos, seq_[2] - 31, ch - 31);
}

TFeedResult TVT100Parser::LineSizeByte(uint8_t ch) {
  state_ = TState::Done;
  switch (ch) {
    case '3': return Command(vcDoubleHeight, 0);  // DECDHL top half
    case '4': return Command(vcDoubleHeight, 1);  // DECDHL bottom half
    case '5': return Command(vcSingleWidth);      // DECSWL
    case '6': return Command(vcDoubleWidth);      // DECDWL
    case '8': return Command(vcAlignTest);        // DECALN
    default: code_ = vcNone; return frNone;
  }
}

TFeedResult TVT100Parser::DesignateByte(uint8_t ch) {
  if (ch < '0' || ch > '~') return frPending;  // intermediates are collected
  const bool other = state_ == TState::OtherDesignate;
  state_ = TState::Done;
  code_ = vcNone;
  paramCount_ = 0;
  if (other || seqLen_ != 3) return frNone;  // G2/G3, or intermediates present
  int32_t set;
  switch (ch) {
    case '0': set = 0; break;
    case '1': set = 1; break;
    case '2': set = 2; break;
    case 'A': set = 65; break;
    case 'B': set = 66; break;
    default: return frNone;
  }
  return Command(vcDesignate, seq_[1] == '(' ? 0 : 1, set);
}

// Parses the parameters of the CSI in seq_ (ESC [ ... final). False when the list
// is malformed, a number does not fit 32 bits, or there are too many parameters.
bool TVT100Parser::ParseCsiParams() {
  size_t i = 2;
  paramCount_ = 0;
  if (i < seqLen_ && seq_[i] == '?') {
    params_[paramCount_++] = kParamDecPrivate;
    ++i;
  }
  int64_t value = 0;
  int digits = 0;
  bool overflow = false;
  auto close = [&]() -> bool {
    if (paramCount_ >= kMaxParams || overflow) return false;
    params_[paramCount_++] = digits > 0 ? static_cast<int32_t>(value) : kParamEmpty;
    value = 0;
    digits = 0;
    return true;
  };
  for (; i < seqLen_; ++i) {
    const uint8_t b = seq_[i];
    if ((b >= 32 && b <= 47) || (b >= 64 && b <= 126)) break;  // intermediate or final
    if (b >= '0' && b <= '9') {
      if (digits < kMaxDigits) {
        ++digits;
        if (!overflow) {
          value = value * 10 + (b - '0');
          if (value > INT32_MAX) overflow = true;
        }
      }
    } else if (b == ';') {
      if (!close()) return false;
    } else {
      return false;  // ":" "<" "=" ">" "?" past the first position, bytes 127..255
    }
  }
  return close();
}

TFeedResult TVT100Parser::CsiFinal(uint8_t ch) {
  static constexpr uint8_t kDecStr[] = {kEsc, '[', '6', '1', '"', 'p'};  // DECSTR
  TFeedResult result = frNone;
  code_ = vcNone;
  if (seqLen_ == sizeof kDecStr && std::memcmp(seq_, kDecStr, sizeof kDecStr) == 0) {
    code_ = vcResetTerminal;
    result = frCommand;
  }
  if (!ParseCsiParams()) {
    if (result == frNone) paramCount_ = 0;
    return result;
  }
  const TCsiRule& rule = kCsi.Rules[ch & 0x7F];
  if (rule.Code == vcNone) {
    if (result == frNone) paramCount_ = 0;
    return result;
  }
  if (rule.Max != kNoNormalise) {
    if (paramCount_ > rule.Max) {
      if (result == frNone) paramCount_ = 0;
      return result;
    }
    while (paramCount_ < rule.Min) params_[paramCount_++] = kParamEmpty;
    for (int k = 0; k < paramCount_; ++k)
      if (params_[k] == kParamEmpty) params_[k] = rule.Default;
  }
  if (result == frCommand) return result;  // DECSTR keeps its code
  if (rule.Code == vcResetMode && paramCount_ == 2 && params_[0] == kParamDecPrivate &&
      params_[1] == 2)
    vt52_ = true;  // CSI ? 2 l: into VT52 mode
  return Command(rule.Code);
}

std::string TVT100Parser::SequenceText() const {
  if (code_ == vcNone) return {};
  return std::string(reinterpret_cast<const char*>(seq_), seqLen_);
}

void TVT100Parser::ResetParser() {
  seqLen_ = 0;
  code_ = vcNone;
  for (int i = 0; i < paramCount_; ++i) params_[i] = 0;
  paramCount_ = 0;
}

}  // namespace tovrik
