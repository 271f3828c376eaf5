// The commands an OnProcessChar handler adds for a byte, mapped onto the buffer
// and the emulator.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

namespace {

// The lengths are compared first because std::equal reads as many characters of b as a has. The
// casts to unsigned char keep bytes of 128 and up within the range std::tolower accepts.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Looks for the name first, ignoring case, and takes the first match; otherwise the entry at the
// position is used, whatever name it carries. The pointer leads into Params and holds until that
// list changes; nullptr means that neither way found an entry.
const std::string* TEmuCommandListItem::FindParam(std::string_view name, size_t position) const {
  if (!name.empty())
    for (const auto& p : Params)
      if (EqualsNoCase(p.Name, name)) return &p.Value;
  if (position < Params.size()) return &Params[position].Value;
  return nullptr;
}

// A missing entry, an empty text and an unknown word end alike at def, so a caller cannot tell
// them apart.
bool TEmuCommandListItem::BoolParam(std::string_view name, size_t position, bool def) const {
  const std::string* found = FindParam(name, position);
  std::string_view v = found ? std::string_view(*found) : std::string_view();
  for (const char* t : {"t", "true", "1", "on", "yes"})
    if (EqualsNoCase(v, t)) return true;
  for (const char* f : {"f", "false", "0", "off", "no"})
    if (EqualsNoCase(v, f)) return false;
  return def;
}

// The whole text must form one number, or def is returned: "12" gives 12, "$FF" gives 255 and
// "-0x10" gives -16, while "12px", "$" and an empty text give def.
int32_t TEmuCommandListItem::IntParam(std::string_view name, size_t position, int32_t def) const {
  const std::string* found = FindParam(name, position);
  std::string_view v = found ? std::string_view(*found) : std::string_view();
  // Decimal with an optional sign; "$" or "0x" introduce hexadecimal.
  bool negative = !v.empty() && v[0] == '-';
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  int base = 10;
  // The length test in the second branch keeps a lone "0x" out of it; that text is read as
  // decimal, stops at the x and gives def.
  if (!v.empty() && v[0] == '$') {
    base = 16;
    v.remove_prefix(1);
  } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // 64 bits hold both the signed and the unsigned 32-bit range, so the range check below can
  // accept either.
  int64_t value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, base);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return def;
  if (negative) value = -value;
  if (value < INT32_MIN || value > UINT32_MAX) return def;
  // Values above INT32_MAX keep their bit pattern: 0xFFFFFFFF comes back as -1, and the colour
  // commands below cast it back to the same unsigned value.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Unlike in BoolParam and IntParam, an entry that is present but empty counts: the result is then
// an empty string, not def.
std::string TEmuCommandListItem::StringParam(std::string_view name, size_t position,
                                             std::string def) const {
  const std::string* found = FindParam(name, position);
  return found ? *found : def;
}

// Runs in list order, so a command sees the cursor, modes and rendition that the ones before it
// left.
void TVT100Emulator::RunEmuCommands(const TEmuCommandList& commands) {
  for (const auto& item : commands) RunEmuCommand(item);
}

void TVT100Emulator::RunEmuCommand(const TEmuCommandListItem& item) {
  TTerminalBuffer& b = buffer_;
  TTerminalSite* site = Terminal();
  auto flag = [&](const char* name, size_t pos) { return item.BoolParam(name, pos, false); };
  auto count = [&] { return item.IntParam("Count", 0, 1); };
  auto attrs = [&] { return b.CharAttrs(); };
  // Add, only, remove and invert of one attribute bit, in that order from first.
  auto attrOp = [&](int op, uint8_t bit) {
    switch (op) {
      case 0: b.SetCharAttrs(attrs() | bit); break;
      case 1: b.SetCharAttrs(bit); break;
      case 2: b.SetCharAttrs(attrs() & ~bit); break;
      default: b.SetCharAttrs(attrs() ^ bit); break;
    }
  };
  const TEmuCommand c = item.Command;
  if (c >= ecAddBold && c <= ecInvertSelected) {
    static constexpr uint8_t kBits[] = {tcaBold,  tcaUnderline, tcaStrikethrough, tcaBlink,
                                        tcaReverse, tcaInvisible, tcaSelected};
    int index = c - ecAddBold;
    attrOp(index % 4, kBits[index / 4]);
    return;
  }
  switch (c) {
    case ecNone: break;
    case ecBell: if (site) site->Bell(); break;
    case ecBackspace: b.BackSpace(); break;
    case ecTabHorz: b.TabForward(); break;
    case ecBackTabHorz: b.TabBack(); break;
    case ecLF: b.LineFeed(); break;
    case ecCR: b.CarriageReturn(); break;
    case ecCursorDown: b.MoveDown(flag("Scroll", 0)); break;
    case ecCursorUp: b.MoveUp(flag("Scroll", 0)); break;
    case ecCursorLeft: b.MoveLeft(flag("Wrap", 0), flag("Scroll", 1)); break;
    case ecCursorRight: b.MoveRight(flag("Wrap", 0), flag("Scroll", 1)); break;
    case ecCursorPos: b.GotoRowCol(item.IntParam("Row", 0, 1), item.IntParam("Col", 1, 1)); break;
    case ecDeleteChars: b.DeleteChars(count()); break;
    case ecDeleteLines: b.DeleteLines(count()); break;
    case ecInsertChars: b.InsertChars(count()); break;
    case ecInsertLines: b.InsertLines(count()); break;
    case ecEraseChars: b.EraseChars(count()); break;
    case ecEraseAll: b.EraseAll(); break;
    case ecEraseFromBOW: b.EraseFromBOW(); break;
    case ecEraseFromBOL: b.EraseFromBOL(); break;
    case ecEraseLine: b.EraseLine(); break;
    case ecEraseScreen: b.EraseScreen(); break;
    case ecEraseToEOL: b.EraseToEOL(); break;
    case ecEraseToEOW: b.EraseToEOW(); break;
    case ecSetHorzTabStop: b.SetTabStop(); break;
    case ecClearHorzTabStop: b.ClearTabStop(); break;
    case ecClearAllHorzTabStops: b.ClearAllTabStops(); break;
    case ecSetVertTabStop: b.SetVTabStop(); break;
    case ecClearVertTabStop: b.ClearVTabStop(); break;
    case ecClearAllVertTabStops: b.ClearAllVTabStops(); break;
    case ecTabVert: b.VTabForward(); break;
    case ecBackTabVert: b.VTabBack(); break;
    case ecSetScrollRegion: b.SetScrollRegion(item.IntParam("Top", 0, 1), item.IntParam("Bottom", 1, 1)); break;
    case ecScrollRegion: b.UseScrollRegion(true); break;
    case ecNoScrollRegion: b.UseScrollRegion(false); break;
    case ecAbsAddress: b.SetAbsAddressing(true); break;
    case ecNoAbsAddress: b.SetAbsAddressing(false); break;
    case ecAutoWrap: b.SetAutoWrap(true); break;
    case ecNoAutoWrap: b.SetAutoWrap(false); break;
    case ecAutoWrapDelay: b.SetWrapDelay(true); break;
    case ecNoAutoWrapDelay: b.SetWrapDelay(false); break;
    case ecInsertMode: b.SetInsertMode(true); break;
    case ecNoInsertMode: b.SetInsertMode(false); break;
    case ecNewLineMode: b.SetNewLineMode(true); break;
    case ecNoNewLineMode: b.SetNewLineMode(false); break;
    case ecBackColor: {
      uint32_t color = static_cast<uint32_t>(item.IntParam("Color", 0, 0));
      b.SetBackColor(color);
      if (site && item.BoolParam("Persistent", 1, true)) site->SetWindowColor(color);
      break;
    }
    case ecForeColor: {
      uint32_t color = static_cast<uint32_t>(item.IntParam("Color", 0, kTerminalSilver));
      b.SetForeColor(color);
      if (site && item.BoolParam("Persistent", 1, true)) site->SetFontColor(color);
      break;
    }
    case ecColor: {
      uint32_t fore = static_cast<uint32_t>(item.IntParam("Fore", 0, kTerminalSilver));
      uint32_t back = static_cast<uint32_t>(item.IntParam("Back", 1, 0));
      b.SetForeColor(fore);
      b.SetBackColor(back);
      if (site && item.BoolParam("Persistent", 2, true)) {
        site->SetFontColor(fore);
        site->SetWindowColor(back);
      }
      break;
    }
    case ecSetCharAttr: {
      static constexpr const char* kNames[] = {"Bold",    "Underline", "Strikethrough", "Blink",
                                               "Reverse", "Invisible", "Selected"};
      static constexpr uint8_t kBits[] = {tcaBold,    tcaUnderline, tcaStrikethrough, tcaBlink,
                                          tcaReverse, tcaInvisible, tcaSelected};
      uint8_t value = 0;
      for (size_t i = 0; i < 7; ++i)
        if (flag(kNames[i], i)) value |= kBits[i];
      b.SetCharAttrs(value);
      break;
    }
    case ecRemoveAllAttr: b.SetCharAttrs(0); break;
    case ecRemoveAllAttrIgnoreSelect: b.SetCharAttrs(attrs() & tcaSelected); break;
    case ecClearAndHome:
      b.EraseScreen();
      b.GotoRowCol(1, 1);
      break;
    case ecHome: b.GotoRowCol(1, 1); break;
    case ecCursorEOL: b.SetCol(b.ColCount()); break;
    case ecCursorBOL: b.SetCol(1); break;
    case ecCursorTop: b.SetRow(1); break;
    case ecCursorBottom: b.SetRow(b.RowCount()); break;
    case ecWriteString: b.PlaceText(item.StringParam("String", 0, "")); break;
    case ecSaveCursorPos: SaveCursor(); break;
    case ecRestoreCursorPos: RestoreCursor(); break;
    case ecDeviceAttributesReport: Identify(item.IntParam("Type", 0, 0)); break;
    case ecDeviceStatusReport: StatusReport(item.IntParam("Type", 0, 5)); break;
    case ecNEL: NextLine(); break;
    case ecReset: b.ResetBuffer(); break;
    case ecAnswerback: SendAnswerback(); break;
    case ecDECALN: AlignTest(); break;
    case ecCursorOff: if (site) site->SetCursorType(ctNone); break;
    case ecCursorUnderline: if (site) site->SetCursorType(ctUnderline); break;
    case ecCursorBlock: if (site) site->SetCursorType(ctBlock); break;
    default: break;
  }
}

}  // namespace tovrik
