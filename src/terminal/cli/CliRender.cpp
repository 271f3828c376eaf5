// tovrik-cli render [--rows N] [--cols N] [--scrollback N] [--upper-ascii on|off]
//                   [--utf8] [--cells] [--replies] FILE
// Feeds the file's bytes ("-": standard input) to the VT100 emulator set up as the
// main window's terminal, block by block as they are read, and prints the screen.
// --utf8 reads the host's text as UTF-8 instead of code page 437.
#include <cstdio>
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
  const bool fromStdin = request.File == "-";
  std::FILE* in = fromStdin ? stdin : std::fopen(request.File.c_str(), "rb");
  if (!in) {
    ctx.Err << "render: cannot read " << request.File << "\n";
    return 1;
  }
  tovrik::TScreenRenderer screen(request.Options);
  const bool read = screen.FeedFile(in);
  if (!fromStdin) std::fclose(in);
  if (!read) {
    ctx.Err << "render: cannot read " << request.File << "\n";
    return 1;
  }
  ctx.Out << tovrik::RenderOutput(request, screen);
  return 0;
}

tovrik::TCliCommand render_reg("render", tovrik::kRenderUsage,
                               "show the terminal screen a byte stream produces", RenderCommand);

}  // namespace
