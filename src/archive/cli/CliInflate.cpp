// tovrik-cli inflate [--deflate64] IN OUT: decodes a raw deflate stream.
// tovrik-cli crc32 FILE: the CRC-32 of a file.
#include <cstdio>
#include <ostream>
#include <vector>

#include "platform/cli/CliCommand.h"
#include "platform/Crc.h"
#include "archive/InflateDecoder.h"

namespace {

std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

int InflateCommand(tovrik::TCliContext& ctx) {
  std::vector<std::string> files;
  tovrik::TDeflateHelper helper;
  for (const auto& arg : ctx.Args) {
    if (arg == "--deflate64")
      helper.Options |= tovrik::TDeflateHelper::kOptionDeflate64;
    else
      files.push_back(arg);
  }
  if (files.size() != 2) {
    ctx.Err << "usage: tovrik-cli inflate [--deflate64] IN OUT\n";
    return 2;
  }
  tovrik::TFileStream in(files[0], tovrik::TFileStream::Mode::fmOpenRead);
  tovrik::TFileStream out(files[1], tovrik::TFileStream::Mode::fmCreate);
  try {
    uint32_t crc = tovrik::Inflate(in, out, helper);
    out.Close();
    // The decoder reads a cut stream's missing last bits as zeros; what it made of
    // them is kept in OUT, but the stream is not whole.
    if (helper.PaddingBits > 0) {
      ctx.Err << "Inflate error: the stream ended early: its last " << helper.PaddingBits
              << " bits were read past the end of the input\n";
      return 1;
    }
    ctx.Out << Hex8(crc) << "\n";
    return 0;
  } catch (const tovrik::EInflateError& e) {
    ctx.Err << e.what() << "\n";
    return 1;
  }
}

int Crc32Command(tovrik::TCliContext& ctx) {
  if (ctx.Args.size() != 1) {
    ctx.Err << "usage: tovrik-cli crc32 FILE\n";
    return 2;
  }
  tovrik::TFileStream in(ctx.Args[0], tovrik::TFileStream::Mode::fmOpenRead);
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t reg = 0xFFFFFFFFu;
  while (size_t got = in.Read(buffer.data(), buffer.size())) reg = tovrik::UpdateCrc32(reg, buffer.data(), got);
  ctx.Out << Hex8(~reg) << "\n";
  return 0;
}

tovrik::TCliCommand inflate_reg("inflate", "inflate [--deflate64] IN OUT",
                                "decode a raw deflate stream, print the CRC-32 of the output", InflateCommand);
tovrik::TCliCommand crc32_reg("crc32", "crc32 FILE", "print the CRC-32 of a file", Crc32Command);

}  // namespace
