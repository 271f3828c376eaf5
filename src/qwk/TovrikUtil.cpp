/*
 * Builds text and escape sequences for a TTerminalSink and looks up files in lists of folders.
 * Text, cursor moves and art files all reach the sink through its inject calls, so the order of
 * calls is the order in which the terminal acts on them. ShowAnsiFile prints its own message only
 * when TryShowAnsiFile returns false, which happens before any byte has gone out.
 */
#include "qwk/TovrikUtil.h"

#include <fstream>
#include <system_error>

namespace tovrik {

namespace fs = std::filesystem;

void WriteToTerminal(TTerminalSink& terminal, std::string_view text) {
  if (!text.empty()) terminal.InjectText(text);
}

void WriteCharsToTerminal(TTerminalSink& terminal, std::string_view text) {
  for (char c : text) terminal.InjectChar(static_cast<uint8_t>(c));
}

void WriteLineToTerminal(TTerminalSink& terminal, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  terminal.InjectText(line);
}

// The erase sequence leaves the cursor where it stands, so the move to the first row and column is
// sent as well.
void ClearScreen(TTerminalSink& terminal) {
  WriteToTerminal(terminal, "\x1b[2J");
  MoveCursor(terminal, 1, 1);
}

void ClearToEndOfLine(TTerminalSink& terminal) { WriteToTerminal(terminal, "\x1b[K"); }

void MoveCursor(TTerminalSink& terminal, int row, int column) {
  WriteToTerminal(terminal, "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

bool TryShowAnsiFile(TTerminalSink& terminal, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  WriteLineToTerminal(terminal, "");
  WriteToTerminal(terminal, "\r\n");
  char block[128];
  for (;;) {
    in.read(block, sizeof block);
    const auto got = static_cast<std::size_t>(in.gcount());
    const std::string_view bytes(block, got);
    const auto sub = bytes.find(kAnsiFileEnd);
    WriteToTerminal(terminal, bytes.substr(0, sub));
    // A short read marks the end of the file: 300 bytes arrive as 128, 128 and 44. With exactly
    // 256 bytes a third read gets 0, and WriteToTerminal passes nothing on.
    if (sub != std::string_view::npos || got < sizeof block) break;
  }
  return true;
}

void ShowAnsiFile(TTerminalSink& terminal, const fs::path& path) {
  if (TryShowAnsiFile(terminal, path)) return;
  WriteLineToTerminal(terminal, "");
  WriteLineToTerminal(terminal, "File Not Found.");
  WriteLineToTerminal(terminal, "");
}

std::optional<fs::path> FindFileIn(const std::vector<fs::path>& folders, const std::string& name) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path candidate = folder / name;
    // With the error code given, a folder that cannot be examined counts as a miss and the search
    // goes on.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> ShareFolders(const fs::path& programFolder, const fs::path& executableFolder) {
  std::vector<fs::path> folders;
  if (!programFolder.empty()) folders.push_back(programFolder);
  if (!executableFolder.empty()) {
    folders.push_back(executableFolder);
    folders.push_back(executableFolder / ".." / "share" / "tovrik");
  }
  return folders;
}

}  // namespace tovrik
