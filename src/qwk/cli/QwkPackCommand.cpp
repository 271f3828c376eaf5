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

namespace {

using namespace tovrik;

// An exit code of its own lets a script tell "nothing to pack" from a failure (1) and from wrong
// usage (2).
constexpr int kNoReplies = 3;

int Usage(TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli qwk pack PACKETDIR [--out DIR]\n";
  return 2;
}

int QwkPack(TCliContext& ctx) {
  std::string packetDir, out;
  bool haveOut = false;
  const auto& a = ctx.Args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--out") {
      // A missing value and a second --out are both refused, so the target folder is never
      // ambiguous.
      if (i + 1 == a.size() || haveOut) return Usage(ctx);
      out = a[++i];
      haveOut = true;
    } else if (packetDir.empty() && !a[i].empty()) {
      packetDir = a[i];
    } else {
      return Usage(ctx);
    }
  }
  if (packetDir.empty()) return Usage(ctx);

  ControlRec info;
  std::string error;
  // The control file is read for its BBS ID, from which PackReplies forms the names of the reply
  // file and the packet.
  if (!ReadControlFile(packetDir, info, error)) {
    ctx.Err << "qwk: " << error << "\n";
    return 1;
  }
  // The settings matter only without --out; a download folder that cannot be had then ends the
  // command before any packing starts.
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
  std::optional<TPackedReplies> packed;
  try {
    // A packet that cannot be built arrives as an exception, while a packet without replies
    // arrives as an empty result, handled below.
    packed = PackReplies(packetDir, info.BBSID, out);
  } catch (const EQwkError& e) {
    ctx.Err << "qwk: " << e.what() << "\n";
    return 1;
  }
  if (!packed) {
    ctx.Err << "qwk: there are no replies to pack in " << packetDir << "\n";
    return kNoReplies;
  }
  // Only the path goes to the output, ready for a script to read; the count goes to the error
  // stream.
  ctx.Out << packed->Packet.string() << "\n";
  ctx.Err << "qwk: " << packed->Replies << (packed->Replies == 1 ? " reply" : " replies") << " packed\n";
  return 0;
}

tovrik::TCliCommand reg("qwk pack", "qwk pack PACKETDIR [--out DIR]",
                        "pack an unpacked packet's replies into BBSID.REP in DIR (default: the download "
                        "folder); prints its path, exit code 3 when there are no replies",
                        QwkPack);

}  // namespace
