// tovrik-cli qwk info DIR | qwk show DIR CONF N [--raw]: an unpacked packet's
// conferences, and one message the way the reader's header and body show it: the
// full subject and names, and the text without the header and kludge lines at its
// start, in UTF-8 (code page 437 converted) unless --raw asks for the packet's bytes.
// tovrik-cli qwk reply DIR CONF N [--subject TEXT] [--to NAME] [--handle NAME] FILE:
// a reply to that message, appended to the packet's reply file as Save in the
// editor does, with the full subject and To kept beside it.
// tovrik-cli qwk vote ...: a vote on a message or a poll, into the reply file.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/cli/CliCommand.h"
#include "qwk/FullHeader.h"
#include "qwk/MessagePresentation.h"
#include "qwk/QWKControl.h"
#include "config/uConfiguration.h"
#include "platform/CodePage437.h"
#include "qwk/QwkMessage.h"
#include "qwk/uMsgEditor.h"
#include "qwk/VotePrompt.h"
#include "qwk/VoteReply.h"
#include "qwk/Voting.h"

namespace {

using namespace tovrik;

// Returns false only when the control file cannot be read. Dropped conferences give a warning on
// the error stream and the command goes on with those in the table: with 2100 declared, the first
// 2000 are used.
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

// Each conference gives one line of number, name and message count, separated by tabs. The count
// comes from the conference's index file, not from the control file.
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
  // The exit code is set ahead of the checks it belongs to: 2 for an argument that is no message
  // number, 1 for a packet that lacks the index or the message. It is still 1 on success, so
  // callers may use it only when no block is returned.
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
  // The check above has made sure that n is at least 1, so the cast cannot turn a negative number
  // into a huge one. An index of 5 records accepts 1 to 5 and refuses 6.
  if (static_cast<std::size_t>(n) > index.Records.size()) {
    ctx.Err << "qwk: conference " << conf << " has " << index.Records.size() << " messages, not " << n << "\n";
    return std::nullopt;
  }
  // Message numbers count from 1 and the records from 0, so message 1 is Records[0].
  return index.Records[n - 1].BlockNumber;
}

// The body's lines for the user's terminal: UTF-8 (code page 437 converted),
// or with `raw` the packet's bytes; the lines as written (not reflowed).
int Show(TCliContext& ctx, const std::string& dir, const std::string& conf, const std::string& which, bool raw) {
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
  auto forTerminal = [&](const std::string& s) { return raw || full.Utf8 ? s : Cp437ToUtf8(s); };
  ctx.Out << "Subj: " << forTerminal(header.Subject) << "\n"
          << "Attr: " << header.Attr << "\n"
          << "To  : " << forTerminal(header.To) << "\n"
          << "From: " << forTerminal(header.From) << "\n"
          << "Date: " << header.Date << "\n"
          << HeaderRule << "\n";
  TFullHeader asWritten = full;
  asWritten.Flowed = false;
  const std::vector<std::string> lines = MessageLines(std::string_view(text).substr(full.TextStart), asWritten);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ctx.Out << forTerminal(lines[i]);
    if (i + 1 < lines.size()) ctx.Out << "\n";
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
  // The check covers standard input and files alike and comes before anything is saved, so text
  // that fails it leaves the reply file untouched.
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

// qwk vote DIR CONF N (--up | --down) | qwk vote DIR CONF --poll K --answer A
// [--answer B ...], with [--handle NAME]: a vote on message N, or on the
// conference's K-th poll (in the order of the message file), into the reply file.
int Vote(TCliContext& ctx, const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<std::string> handle;
  int poll = 0;
  TVoteChoice choice;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool valued = a == "--handle" || a == "--poll" || a == "--answer";
    if (valued && i + 1 == args.size()) {
      ctx.Err << "qwk: " << a << " needs a value\n";
      return 2;
    }
    if (a == "--up") {
      choice.Up = true;
    } else if (a == "--down") {
      choice.Down = true;
    } else if (a == "--handle") {
      handle = args[++i];
    } else if (a == "--poll" || a == "--answer") {
      const std::string& v = args[++i];
      if (!IsPlainDecimal(v) || v.size() > 4 || LeadingNumber(v) < 1) {
        ctx.Err << "qwk: " << a << " needs a number from 1\n";
        return 2;
      }
      (a == "--poll" ? poll : choice.Answers.emplace_back()) = LeadingNumber(v);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != (poll ? 2u : 3u)) {
    ctx.Err << "usage: tovrik-cli qwk vote DIR CONF N (--up | --down) [--handle NAME]\n"
               "       tovrik-cli qwk vote DIR CONF --poll K --answer A [--answer B ...] [--handle NAME]\n";
    return 2;
  }
  const std::string &dir = positional[0], &conf = positional[1];
  ControlRec info;
  if (!ReadControl(ctx, dir, info)) return 1;
  const TVotingFile voting = TVotingFile::Load(dir);
  TVoteRequest vote;
  int64_t block = 0;
  if (poll) {
    std::vector<const TPoll*> polls;
    for (const TPoll& p : voting.Polls())
      if (p.Conference == conf && p.HeaderBlock > 0) polls.push_back(&p);
    std::sort(polls.begin(), polls.end(), [](const TPoll* a, const TPoll* b) { return a->HeaderBlock < b->HeaderBlock; });
    if (static_cast<std::size_t>(poll) > polls.size()) {
      ctx.Err << "qwk: conference " << conf << " has " << polls.size() << " polls, not " << poll << "\n";
      return 1;
    }
    vote.Poll = polls[static_cast<std::size_t>(poll - 1)];
    block = vote.Poll->HeaderBlock;
  } else {
    int exit = 0;
    const auto indexed = IndexedBlock(ctx, dir, conf, positional[2], exit);
    if (!indexed) return exit;
    block = *indexed;
  }
  TMessageFile messages(dir);
  const MessageLocation message = LocateMessage(messages, block);
  if (!message.Found) {
    ctx.Out << "INVALID MESSAGE SEGMENT\n";
    return 1;
  }
  const THeadersFile headers = THeadersFile::Load(dir);
  if (const THeaderValues* listed = headers.Find(message.HeaderBlock); listed && listed->MessageId)
    vote.MessageId = *listed->MessageId;
  vote.PacketDir = dir;
  vote.BbsId = info.BBSID;
  vote.VotedOn = message.Header;
  vote.Choice = choice;
  vote.Fields.Subject = vote.Poll ? vote.Poll->Subject.substr(0, 25) : FieldText(message.Header, QwkHeader::Subject);
  vote.Fields.ConferenceNumber = conf;
  if (handle) {
    vote.Fields.UserHandle = *handle;
  } else {
    TConfiguration settings;
    if (!settings.LoadConfiguration(ProgramFolder())) settings.SetDefaults();
    vote.Fields.UserHandle = settings.UserHandle;
  }
  vote.When = LocalWhenWritten();
  vote.Fields.Now = {vote.When.Year, vote.When.Month, vote.When.Day, vote.When.Hour, vote.When.Minute,
                     vote.When.Second};
  try {
    CastVote(vote);
  } catch (const EQwkError& e) {
    ctx.Err << "qwk: " << e.what() << "\n";
    return 1;
  }
  ctx.Out << (std::filesystem::path(dir) / ReplyFileName(info.BBSID)).string() << "\n";
  return 0;
}

int QwkCommand(TCliContext& ctx) {
  const auto& a = ctx.Args;
  if (a.size() == 2 && a[0] == "info") return Info(ctx, a[1]);
  if (a.size() == 4 && a[0] == "show") return Show(ctx, a[1], a[2], a[3], false);
  if (a.size() == 5 && a[0] == "show" && a[4] == "--raw") return Show(ctx, a[1], a[2], a[3], true);
  if (!a.empty() && a[0] == "reply") return Reply(ctx, {a.begin() + 1, a.end()});
  if (!a.empty() && a[0] == "vote") return Vote(ctx, {a.begin() + 1, a.end()});
  ctx.Err << "usage: tovrik-cli qwk info DIR\n"
             "       tovrik-cli qwk show DIR CONF N [--raw]\n"
             "       tovrik-cli qwk reply DIR CONF N [--subject TEXT] [--to NAME] [--handle NAME] FILE\n"
             "       tovrik-cli qwk vote DIR CONF (N --up|--down | --poll K --answer A...) [--handle NAME]\n";
  return 2;
}

tovrik::TCliCommand reg("qwk",
                        "qwk info DIR | qwk show DIR CONF N [--raw] | qwk reply DIR CONF N [--subject TEXT] "
                        "[--to NAME] [--handle NAME] FILE | qwk vote DIR CONF (N --up|--down | --poll K --answer A...)",
                        "list an unpacked packet's conferences, show one message, answer it with "
                        "the text of FILE (UTF-8; \"-\" reads standard input), or vote",
                        QwkCommand);

}  // namespace
