// tovrik-cli qwk info DIR | qwk show DIR CONF N: an unpacked packet's conferences,
// and one message the way the reader's header and body show it: the full subject
// and names, and the text without the header lines at its start.
// tovrik-cli qwk reply DIR CONF N [--subject TEXT] [--to NAME] [--handle NAME] FILE:
// a reply to that message, appended to the packet's reply file as Save in the
// editor does, with the full subject and To kept beside it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/cli/CliCommand.h"
#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "config/uConfiguration.h"
#include "platform/CodePage437.h"
#include "qwk/QwkMessage.h"
#include "qwk/uMsgEditor.h"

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

// The header block that conference CONF's index names for message WHICH (1, 2,
// ...); none after saying why, with the exit code in `exit`.
std::optional<int32_t> IndexedBlock(TCliContext& ctx, const std::string& dir, const std::string& conf,
                                    const std::string& which, int& exit) {
  const int32_t n = LeadingNumber(which);
  exit = 2;
  if (!IsPlainDecimal(which) || n < 1) {
    ctx.Err << "qwk: \"" << which << "\" is not a message number (1, 2, ...)\n";
    return std::nullopt;
  }
  exit = 1;
  const auto ndx = FindNdxFile(dir, conf);
  if (!ndx) {
    ctx.Err << "qwk: Unable to open " << conf << ".NDX\n";
    return std::nullopt;
  }
  const NdxContents index = ReadNdxFile(*ndx, conf);
  if (static_cast<std::size_t>(n) > index.Records.size()) {
    ctx.Err << "qwk: conference " << conf << " has " << index.Records.size() << " messages, not " << n << "\n";
    return std::nullopt;
  }
  return index.Records[n - 1].BlockNumber;
}

int Show(TCliContext& ctx, const std::string& dir, const std::string& conf, const std::string& which) {
  int exit = 0;
  const auto block = IndexedBlock(ctx, dir, conf, which, exit);
  if (!block) return exit;
  TMessageFile messages(dir);
  const MessageLocation message = LocateMessage(messages, *block);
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

// The editor's text from a file ("-": standard input), UTF-8.
std::optional<std::string> ReadReplyText(TCliContext& ctx, const std::string& file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      ctx.Err << "qwk: cannot read " << file << "\n";
      return std::nullopt;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!IsValidUtf8(text)) {
    ctx.Err << "qwk: " << file << " is not UTF-8 text\n";
    return std::nullopt;
  }
  return text;
}

// FILE holds the whole text of the editor at Save; the subject is the editor's
// ("Re: " + the answered one) unless given, the handle the settings' one unless
// given, the To the answered writer's full name unless given.
int Reply(TCliContext& ctx, const std::vector<std::string>& args) {
  std::optional<std::string> subject, handle, to;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--subject" || args[i] == "--handle" || args[i] == "--to") {
      if (i + 1 == args.size()) {
        ctx.Err << "qwk: " << args[i] << " needs a value\n";
        return 2;
      }
      (args[i] == "--subject" ? subject : args[i] == "--to" ? to : handle) = args[i + 1];
      ++i;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) {
    ctx.Err << "usage: tovrik-cli qwk reply DIR CONF N [--subject TEXT] [--to NAME] [--handle NAME] FILE\n";
    return 2;
  }
  const std::string &dir = positional[0], &conf = positional[1];
  ControlRec info;
  if (!ReadControl(ctx, dir, info)) return 1;
  int exit = 0;
  const auto block = IndexedBlock(ctx, dir, conf, positional[2], exit);
  if (!block) return exit;
  const auto text = ReadReplyText(ctx, positional[3]);
  if (!text) return 1;

  TMessageFile messages(dir);
  const MessageLocation message = LocateMessage(messages, *block);
  if (!message.Found) {
    ctx.Out << "INVALID MESSAGE SEGMENT\n";
    return 1;
  }
  TReplyRequest request;
  request.PacketDir = dir;
  request.BbsId = info.BBSID;
  request.Answered = message.Header;
  request.ConferenceNumber = conf;
  if (handle) {
    request.UserHandle = *handle;
  } else {
    TConfiguration settings;
    if (!settings.LoadConfiguration(ProgramFolder())) settings.SetDefaults();
    request.UserHandle = settings.UserHandle;
  }
  for (const auto* value : {&subject, &to}) {
    if (*value && !IsValidUtf8(**value)) {
      ctx.Err << "qwk: " << (value == &to ? "--to" : "--subject") << " is not UTF-8 text\n";
      return 1;
    }
  }
  const std::string answeredText = ReadMessageText(messages, message);
  const TAnsweredValues answered = AnsweredValues(dir, message.HeaderBlock, message.Header, answeredText);
  request.Subject = subject ? *subject : ReplySubject(answered.Subject);
  request.To = to ? *to : answered.To;
  request.InReplyTo = answered.MessageId;
  request.Text = *text;
  request.Now = LocalNow();
  request.UtcOffsetMinutes = LocalUtcOffsetMinutes();
  const TSavedReply saved = SaveReply(request);
  ctx.Out << saved.File.string() << "\n";
  if (saved.Replaced > 0) {
    ctx.Err << "qwk: " << saved.Replaced << (saved.Replaced == 1 ? " character was" : " characters were")
            << " saved as \"?\"\n";
  }
  return 0;
}

int QwkCommand(TCliContext& ctx) {
  const auto& a = ctx.Args;
  if (a.size() == 2 && a[0] == "info") return Info(ctx, a[1]);
  if (a.size() == 4 && a[0] == "show") return Show(ctx, a[1], a[2], a[3]);
  if (!a.empty() && a[0] == "reply") return Reply(ctx, {a.begin() + 1, a.end()});
  ctx.Err << "usage: tovrik-cli qwk info DIR\n"
             "       tovrik-cli qwk show DIR CONF N\n"
             "       tovrik-cli qwk reply DIR CONF N [--subject TEXT] [--to NAME] [--handle NAME] FILE\n";
  return 2;
}

tovrik::TCliCommand reg("qwk",
                        "qwk info DIR | qwk show DIR CONF N | qwk reply DIR CONF N [--subject TEXT] "
                        "[--to NAME] [--handle NAME] FILE",
                        "list an unpacked packet's conferences, show one message, or answer it with "
                        "the text of FILE (UTF-8; \"-\" reads standard input)",
                        QwkCommand);

}  // namespace
