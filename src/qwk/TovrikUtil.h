// Output of the program's own screens into the terminal: the bytes are handed to
// the terminal's display input as if the BBS had sent them, so the emulator draws
// colours and cursor moves like any host's. Nothing here goes to the port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// Where terminal output goes: the terminal window queues the bytes for its
// emulator (InjectText); tests record them.
class TTerminalSink {
 public:
  virtual ~TTerminalSink() = default;
  virtual void InjectText(std::string_view bytes) = 0;
  virtual void InjectChar(uint8_t byte) {
    const char c = static_cast<char>(byte);
    InjectText(std::string_view(&c, 1));
  }
};

void WriteToTerminal(TTerminalSink& terminal, std::string_view text);
// The same bytes, handed over one at a time.
void WriteCharsToTerminal(TTerminalSink& terminal, std::string_view text);
// The text, then CR LF.
void WriteLineToTerminal(TTerminalSink& terminal, std::string_view text);
// Erases the screen and homes the cursor: ESC[2J ESC[1;1H.
void ClearScreen(TTerminalSink& terminal);
// ESC[K.
void ClearToEndOfLine(TTerminalSink& terminal);
// ESC[row;columnH.
void MoveCursor(TTerminalSink& terminal, int row, int column);

// The SUB byte (Ctrl-Z) that ends the picture of an ANSI art file; a SAUCE
// record may follow it.
constexpr char kAnsiFileEnd = 26;

// Shows an ANSI screen file: two line breaks, then its bytes unchanged (escape
// sequences included) up to its end or up to its first SUB byte. False, with
// nothing written, when the file cannot be opened.
bool TryShowAnsiFile(TTerminalSink& terminal, const std::filesystem::path& path);

// The same; a file that cannot be opened gives an empty line, "File Not Found."
// and an empty line.
void ShowAnsiFile(TTerminalSink& terminal, const std::filesystem::path& path);

// The first of the folders holding a regular file of that name (symbolic links
// followed), or none.
std::optional<std::filesystem::path> FindFileIn(const std::vector<std::filesystem::path>& folders,
                                                const std::string& name);

// Where the program looks for the files it ships (the reader's menu): the
// program's folder, the folder of the running program, and the installed share
// folder beside it (../share/tovrik). Empty entries are left out.
std::vector<std::filesystem::path> ShareFolders(const std::filesystem::path& programFolder,
                                                const std::filesystem::path& executableFolder);

// Sets a flag for the lifetime of the guard and puts its earlier value back,
// also when an error leaves early.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~TFlagGuard() { flag_ = before_; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& flag_;
  bool before_;
};

}  // namespace tovrik
