// Recording fakes for the packet opener and the message reader: a terminal that
// keeps the bytes it is given (and renders them through the VT100 emulator), a
// main window that records what it is asked to show. Stored ZIP archives for
// packets come from support/StoredZip.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/uConfiguration.h"
#include "qwk/MessageReader.h"
#include "qwk/ReaderHost.h"
#include "qwk/TovrikUtil.h"
#include "support/StoredZip.h"
#include "support/TestSupport.h"
#include "terminal/TerminalRender.h"

namespace tovrik::test {

class TRecordingTerminal : public TTerminalSink {
 public:
  void InjectText(std::string_view bytes) override {
    Bytes.append(bytes);
    ++Injections;
  }
  void InjectChar(uint8_t byte) override {
    Bytes += static_cast<char>(byte);
    ++Chars;
  }

  // The 40 x 80 screen the bytes so far give, one line per row.
  std::vector<std::string> Screen() const {
    TScreenRenderer screen;
    screen.Feed(Bytes);
    std::vector<std::string> rows;
    std::string text = screen.Text();
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      rows.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return rows;
  }
  // Row r (1-based) of the screen.
  std::string Row(int r) const { return Screen().at(static_cast<std::size_t>(r - 1)); }
  // The bytes written since the last call.
  std::string Take() {
    std::string taken = Bytes.substr(taken_);
    taken_ = Bytes.size();
    return taken;
  }
  void Clear() {
    Bytes.clear();
    taken_ = 0;
  }

  std::string Bytes;
  int Injections = 0;
  int Chars = 0;

 private:
  std::size_t taken_ = 0;
};

struct TBoxCall {
  std::string Text, Caption;
  TMessageIcon Icon = icNone;
  bool operator==(const TBoxCall&) const = default;
};

class TFakeHost : public TReaderHost {
 public:
  TFakeHost() {
    Config.SetDefaults(ConfigDir.path().string() + "/");
    Config.WorkPath = (Work.path() / "").string();
    Config.DownloadPath = (Downloads.path() / "").string();
  }

  TReaderSettings Settings() const override { return ReaderSettingsOf(Config); }
  void RememberLastPacket(const std::string& packetBase) override {
    Config.LastPacket = packetBase;
    Config.SaveConfiguration();
  }
  void SetStatusText(int panel, const std::string& text) override { Status[panel] = text; }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetGridCell(int col, int row, const std::string& text) override { Grid[{col, row}] = text; }
  void SetGridRowCount(int rows) override { GridRows = rows; }
  std::string GridCell(int col, int row) const {
    if (row >= GridRows) return {};
    const auto it = Grid.find({col, row});
    return it == Grid.end() ? std::string() : it->second;
  }
  int SelectedGridRow() const override { return Selected; }
  void MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon) override {
    Boxes.push_back({text, caption, icon});
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  std::optional<std::string> ChoosePacketFile(const std::string& initialFolder, const std::string& defaultExt,
                                              const std::string& filter) override {
    ChooserCalls.push_back({initialFolder, defaultExt, filter});
    if (FileAnswers.empty()) return std::nullopt;
    auto answer = FileAnswers.front();
    FileAnswers.pop_front();
    return answer;
  }
  void ProcessMessages() override { ++Pumps; }
  void FocusTerminal() override { ++Focused; }
  // While the pager waits: delivers the scripted chunks to the reader one wait
  // at a time, as the local server would; with none left (and no AutoKey) the
  // wait is called off (as when the window closes).
  void PagerWaits() override {
    if (KeysLater) return;  // as a window does: the key comes from its event loop
    while (Reader && Reader->PagerWaiting()) {
      ++Waits;
      if (DuringWait) DuringWait();
      if (!Reader->PagerWaiting()) return;
      if (Keys.empty() && AutoKey) Keys.push_back(*AutoKey);
      if (Keys.empty()) {
        Reader->CallOffPager();
        return;
      }
      const std::string chunk = Keys.front();
      Keys.pop_front();
      Reader->LocalServerInput(chunk);
    }
  }
  std::optional<std::filesystem::path> ReaderMenuFile() override { return MenuFile; }
  TDateNames DateNames() const override { return Names; }
  void ComposeReply(int32_t blockNumber) override { Replies.push_back(blockNumber); }

  // The conferences the grid shows, row by row: number, name, count.
  std::vector<std::vector<std::string>> GridRowsText() const {
    std::vector<std::vector<std::string>> rows;
    for (int r = 1; r < GridRows; ++r) rows.push_back({GridCell(0, r), GridCell(1, r), GridCell(2, r)});
    return rows;
  }

  TempDir ConfigDir, Work, Downloads;
  TConfiguration Config;
  std::map<int, std::string> Status;
  std::string Caption;
  std::map<std::pair<int, int>, std::string> Grid;
  int GridRows = 1;
  int Selected = -1;
  std::vector<TBoxCall> Boxes;
  std::vector<std::string> Messages;
  std::vector<std::vector<std::string>> ChooserCalls;
  std::deque<std::optional<std::string>> FileAnswers;
  int Pumps = 0;
  int Focused = 0;
  int Waits = 0;
  std::deque<std::string> Keys;
  std::optional<std::string> AutoKey;  // answers every wait once Keys are used up
  std::function<void()> DuringWait;
  bool KeysLater = false;  // PagerWaits returns at once; the test types the keys
  TMessageReader* Reader = nullptr;
  std::optional<std::filesystem::path> MenuFile;
  TDateNames Names;
  std::vector<int32_t> Replies;
};

}  // namespace tovrik::test
