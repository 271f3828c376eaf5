// tovrik-cli render [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off]
//                   [--cells] [--replies] FILE
// Feeds the file's bytes ("-": standard input) to the VT100 emulator set up as the
// main window's terminal and prints the screen.
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/cli/CliCommand.h"
#include "terminal/TerminalRender.h"

namespace {

int RenderCommand(tovrik::TCliContext& ctx) {
  tovrik::TRenderRequest request;
  std::string error;
  if (!tovrik::ParseRenderArgs(ctx.Args, request, error)) {
    ctx.Err << "render: " << error << "\nusage: tovrik-cli " << tovrik::kRenderUsage << "\n";
    return 2;
  }
  std::string bytes;
  if (request.File == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(request.File, std::ios::binary);
    if (!in) {
      ctx.Err << "render: cannot read " << request.File << "\n";
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ctx.Out << tovrik::RenderOutput(request, bytes);
  return 0;
}

tovrik::TCliCommand render_reg("render", tovrik::kRenderUsage,
                               "show the terminal screen a byte stream produces", RenderCommand);

}  // namespace
