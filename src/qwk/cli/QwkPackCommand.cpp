// tovrik-cli qwk pack PACKETDIR [--out DIR]: the reply file of an unpacked packet
// packed into BBSID.REP, as "Pack Replies" does, in DIR or else the settings'
// download folder.
#include <optional>
#include <ostream>
#include <string>

#include "config/DownloadFolder.h"
#include "config/uConfiguration.h"
#include "platform/cli/CliCommand.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyPacket.h"
#include "qwk/cli/PacketArgs.h"

namespace {

using namespace tovrik;

// Set apart from 1 (failure) and 2 (wrong usage), so a script can tell an empty queue from an
// error.
constexpr int kNoReplies = 3;

int Usage(TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli qwk pack PACKETDIR [--out DIR]\n";
  return 2;
}

int QwkPack(TCliContext& ctx) {
  std::string packetDir;
  std::optional<std::string> outOption;
  if (!ParsePacketArgs(ctx.Args, "--out", packetDir, outOption)) return Usage(ctx);
  std::string out = outOption.value_or("");
  // Whether the option was given decides, not whether its text is empty.
  const bool haveOut = outOption.has_value();

  ControlRec info;
  std::string error;
  if (!ReadControlFile(packetDir, info, error)) {
    ctx.Err << "qwk: " << error << "\n";
    return 1;
  }
  // The settings are read only when no folder was named, so with --out neither they nor the
  // download folder can make the command fail. Settings that do not load are replaced by the
  // defaults.
  if (!haveOut) {
    TConfiguration settings;
    if (!settings.LoadConfiguration(ProgramFolder())) settings.SetDefaults();
    const auto folder = DownloadFolder(settings.DownloadPath, error);
    if (!folder) {
      ctx.Err << "qwk: " << error << "\n";
      return 1;
    }
    out = folder->string();
  }
  // Three outcomes are kept apart: a value is a packet written, no value means there was nothing
  // to pack, and an EQwkError is a failure.
  std::optional<TPackedReplies> packed;
  try {
    packed = PackReplies(packetDir, info.BBSID, out);
  } catch (const EQwkError& e) {
    ctx.Err << "qwk: " << e.what() << "\n";
    return 1;
  }
  if (!packed) {
    ctx.Err << "qwk: there are no replies to pack in " << packetDir << "\n";
    return kNoReplies;
  }
  // Only the path goes to Out; the count goes to Err, so a script can capture the path alone.
  ctx.Out << packed->Packet.string() << "\n";
  ctx.Err << "qwk: " << packed->Replies << (packed->Replies == 1 ? " reply" : " replies") << " packed\n";
  return 0;
}

tovrik::TCliCommand reg("qwk pack", "qwk pack PACKETDIR [--out DIR]",
                        "pack an unpacked packet's replies into BBSID.REP in DIR (default: the download "
                        "folder); prints its path, exit code 3 when there are no replies",
                        QwkPack);

}  // namespace
