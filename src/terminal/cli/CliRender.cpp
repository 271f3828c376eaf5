// tovrik-cli render [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off]
//                   [--cells] [--replies] FILE
// Feeds the file's bytes ("-": standard input) to the VT100 emulator set up as the
// main window's terminal and prints the screen.
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

#include "app/CliCommand.h"
#include "terminal/TerminalRender.h"

namespace {

constexpr const char* kUsage =
    "render [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off] [--cells] [--replies] FILE";

bool ParseCount(const std::string& text, int& value) {
  try {
    size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size() || v < 2 || v > 10000) return false;
    value = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int RenderCommand(tovrik::TCliContext& ctx) {
  tovrik::TScreenOptions options;
  bool cells = false, replies = false;
  std::string file;
  bool haveFile = false;
  const auto& args = ctx.Args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--rows" || a == "--cols" || a == "--scrollback") {
      int* target = a == "--rows" ? &options.Rows : a == "--cols" ? &options.Cols : &options.ScrollbackRows;
      if (!value(v) || !ParseCount(v, *target)) {
        ctx.Err << "render: " << a << " needs a number from 2 to 10000\n";
        return 2;
      }
    } else if (a == "--upper-ascii") {
      if (!value(v) || (v != "on" && v != "off")) {
        ctx.Err << "render: --upper-ascii needs on or off\n";
        return 2;
      }
      options.DisplayUpperASCII = v == "on";
    } else if (a == "--cells") {
      cells = true;
    } else if (a == "--replies") {
      replies = true;
    } else if (!haveFile && (a == "-" || a.rfind("--", 0) != 0)) {
      file = a;
      haveFile = true;
    } else {
      ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
      return 2;
    }
  }
  if (!haveFile) {
    ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
    return 2;
  }
  if (options.Rows > options.ScrollbackRows) {
    ctx.Err << "render: --rows " << options.Rows << " exceeds --scrollback " << options.ScrollbackRows
            << "\n";
    return 2;
  }

  std::string bytes;
  if (file == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      ctx.Err << "render: cannot read " << file << "\n";
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  tovrik::TScreenRenderer screen(options);
  screen.Feed(bytes);
  ctx.Out << screen.Text();
  if (cells) ctx.Out << screen.Cells();
  if (replies) ctx.Out << screen.RepliesHex() << "\n";
  return 0;
}

tovrik::TCliCommand render_reg("render", kUsage, "show the terminal screen a byte stream produces",
                               RenderCommand);

}  // namespace
