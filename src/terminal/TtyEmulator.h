// TTTYEmulator: the plain teletype the terminal window uses while no other
// emulator is attached. Printable bytes (32 and above) are placed as they are; BEL
// sounds; BS, HT, LF and CR move the cursor; every other control byte is ignored.
// A typed Backspace goes out as DEL.
#pragma once

#include <vector>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

class TTTYEmulator : public TTerminalEmulator {
 public:
  TTTYEmulator() = default;

  void ConsumeBlock(const uint8_t* data, size_t length, TCharSource source) override;
  using TTerminalEmulator::ConsumeBlock;
  void TranslateChar(uint8_t& ch) override;
  void PaintChanges(TTerminalCanvas& canvas) override;
  void PaintClip(TTerminalCanvas& canvas, const TCellRect& clip) override;

  // The runs of a row's cells first..last (clipped to the row), appended to runs.
  // Bytes below 128 are drawn from the terminal's own font, the upper half from the
  // "Terminal" font as code page 437 glyphs.
  void PaintRow(int row, int firstCol, int lastCol, std::vector<TPaintRun>& runs) const;

 private:
  void PaintRows(TTerminalCanvas& canvas, int top, int bottom, int left, int right);

  std::vector<TPaintRun> runs_;  // reused by every paint
};

}  // namespace tovrik
