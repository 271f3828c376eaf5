// tovrik-cli qwk info DIR | qwk show DIR CONF N: an unpacked packet's conferences,
// and one message the way the reader's header and body show it: the full subject
// and names, and the text without the header lines at its start.
#include <ostream>
#include <string>
#include <string_view>

#include "platform/cli/CliCommand.h"
#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"

namespace {

using namespace tovrik;

bool ReadControl(TCliContext& ctx, const std::string& dir, ControlRec& info) {
  std::string error;
  if (!ReadControlFile(dir, info, error)) {
    ctx.Err << "qwk: " << error << "\n";
    return false;
  }
  if (info.DroppedConferences > 0) {
    ctx.Err << "qwk: the control file declares " << info.ConferenceCount << " conferences; only the first "
            << MaxConferences << " are used\n";
  }
  return true;
}

int Info(TCliContext& ctx, const std::string& dir) {
  ControlRec info;
  if (!ReadControl(ctx, dir, info)) return 1;
  ctx.Out << "BBS: " << info.BBSName << "\n";
  ctx.Out << "BBS ID: " << info.BBSID << "\n";
  for (const ConfNameRec& conf : info.Conferences) {
    ctx.Out << conf.Number << "\t" << conf.Name << "\t" << CountNdxRecords(info.PacketDir, conf.Number) << "\n";
  }
  return 0;
}

int Show(TCliContext& ctx, const std::string& dir, const std::string& conf, const std::string& which) {
  const int32_t n = LeadingNumber(which);
  if (!IsPlainDecimal(which) || n < 1) {
    ctx.Err << "qwk: \"" << which << "\" is not a message number (1, 2, ...)\n";
    return 2;
  }
  const auto ndx = FindNdxFile(dir, conf);
  if (!ndx) {
    ctx.Err << "qwk: Unable to open " << conf << ".NDX\n";
    return 1;
  }
  const NdxContents index = ReadNdxFile(*ndx, conf);
  if (static_cast<std::size_t>(n) > index.Records.size()) {
    ctx.Err << "qwk: conference " << conf << " has " << index.Records.size() << " messages, not " << n << "\n";
    return 1;
  }
  TMessageFile messages(dir);
  const MessageLocation message = LocateMessage(messages, index.Records[n - 1].BlockNumber);
  if (!message.Found) {
    ctx.Out << "INVALID MESSAGE SEGMENT\n";
    return 1;
  }
  const std::string text = ReadMessageText(messages, message);
  const TFullHeader full = FullHeader(message.Header, text, THeadersFile::Load(dir).Find(message.HeaderBlock));
  const MessageHeaderText header = DescribeHeader(message.Header, full);
  const std::string_view body = std::string_view(text).substr(full.TextStart);
  ctx.Out << "Subj: " << header.Subject << "\n"
          << "Attr: " << header.Attr << "\n"
          << "To  : " << header.To << "\n"
          << "From: " << header.From << "\n"
          << "Date: " << header.Date << "\n"
          << HeaderRule << "\n";
  for (char c : body) {
    if (static_cast<uint8_t>(c) == QwkLineEnd) {
      ctx.Out << "\n";
    } else {
      ctx.Out << c;
    }
  }
  return 0;
}

int QwkCommand(TCliContext& ctx) {
  const auto& a = ctx.Args;
  if (a.size() == 2 && a[0] == "info") return Info(ctx, a[1]);
  if (a.size() == 4 && a[0] == "show") return Show(ctx, a[1], a[2], a[3]);
  ctx.Err << "usage: tovrik-cli qwk info DIR\n"
             "       tovrik-cli qwk show DIR CONF N\n";
  return 2;
}

tovrik::TCliCommand reg("qwk", "qwk info DIR | qwk show DIR CONF N",
                        "list an unpacked packet's conferences, or show one message", QwkCommand);

}  // namespace
