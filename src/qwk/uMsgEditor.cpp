#include "qwk/uMsgEditor.h"

#include <ctime>

#include "config/uConfiguration.h"
#include "platform/CodePage437.h"
#include "qwk/MessageReader.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyQueue.h"
#include "qwk/TovrikUtil.h"

namespace tovrik {

// ---- text between the packet and the editor ----------------------------------------

std::string MessageTextForEditor(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) != QwkLineEnd) continue;
    out += Cp437ToUtf8(text.substr(start, i - start));
    out += "\r\n";
    start = i + 1;
  }
  if (start < text.size()) {
    out += Cp437ToUtf8(text.substr(start));
    out += "\r\n";
  }
  return out;
}

TMessageText MessageTextFromEditor(std::string_view text) {
  TMessageText out;
  const std::string bytes = Utf8ToCp437(text, out.Replaced);
  out.Bytes.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      out.Bytes += static_cast<char>(QwkLineEnd);
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (static_cast<uint8_t>(c) == QwkLineEnd) {
      // Only a pi gives this byte here; as text it would end the line.
      out.Bytes += '?';
      ++out.Replaced;
    } else {
      out.Bytes += c;
    }
  }
  return out;
}

std::string EditorStatusText(std::size_t length, std::size_t replaced) {
  std::string text = std::to_string(length) + " Bytes in message.";
  if (replaced == 1) {
    text += "  1 character will be saved as \"?\".";
  } else if (replaced > 1) {
    text += "  " + std::to_string(replaced) + " characters will be saved as \"?\".";
  }
  return text;
}

// ---- saving ----------------------------------------------------------------------------

TSavedReply SaveReply(const TReplyRequest& request) {
  TSavedReply saved;
  ReplyFields fields;
  fields.Subject = Utf8ToCp437(request.Subject, saved.Replaced);
  std::size_t inHandle = 0;  // the settings' handle is not the user's typing
  fields.UserHandle = Utf8ToCp437(request.UserHandle, inHandle);
  if (!request.To.empty()) fields.To = Utf8ToCp437(request.To, saved.Replaced);
  fields.ConferenceNumber = request.ConferenceNumber;
  fields.Now = request.Now;
  const TMessageText text = MessageTextFromEditor(request.Text);
  saved.Replaced += text.Replaced;
  const std::string reply = BuildReply(request.Answered, fields, text.Bytes);

  TReplyHeaders values;
  QwkBlock header{};
  std::copy_n(reply.begin(), QwkBlockSize, header.begin());
  values.To = fields.To ? std::string(TrimBlanks(*fields.To)) : HeaderFieldValue(header, QwkHeader::To);
  values.Subject = TrimBlanks(fields.Subject);
  if (values.Subject.empty()) values.Subject = "No Subject";
  TWhenWritten when;
  when.Year = request.Now.Year;
  when.Month = request.Now.Month;
  when.Day = request.Now.Day;
  when.Hour = request.Now.Hour;
  when.Minute = request.Now.Minute;
  when.Second = request.Now.Second;
  when.OffsetMinutes = request.UtcOffsetMinutes;
  when.ZoneCode = static_cast<uint16_t>(request.UtcOffsetMinutes);
  values.WhenWritten = when;
  values.InReplyTo = request.InReplyTo;
  saved.File = AppendReplyWithHeaders(request.PacketDir, request.BbsId, reply, values);
  return saved;
}

QwkDateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

TAnsweredValues AnsweredValues(const std::filesystem::path& packetDir, int64_t headerBlock, const QwkBlock& header,
                               std::string_view text) {
  const THeadersFile headers = THeadersFile::Load(packetDir);
  const THeaderValues* listed = headers.Find(headerBlock);
  const TFullHeader full = FullHeader(header, text, listed);
  TAnsweredValues values;
  values.Subject = full.Subject;
  // The full name only where the field cuts it: the field keeps the bytes of a
  // name that a full value cannot carry.
  if (full.From.size() > QwkHeader::From.Width) values.To = full.From;
  if (listed && listed->MessageId && !listed->MessageId->empty()) values.MessageId = listed->MessageId;
  return values;
}

std::string ReplySubject(std::string_view answered) {
  const std::string subject(TrimBlanks(answered));
  if (subject.size() >= 3 && (subject[0] == 'R' || subject[0] == 'r') && (subject[1] == 'E' || subject[1] == 'e') &&
      subject[2] == ':') {
    return subject;
  }
  return "Re: " + subject;
}

// ---- composing ---------------------------------------------------------------------------

void ShowEditorStatus(TMsgEditorForm& form) {
  std::size_t replaced = 0;
  Utf8ToCp437(form.Subject(), replaced);
  replaced += MessageTextFromEditor(form.CopyEditorText()).Replaced;
  form.SetStatusText(2, EditorStatusText(form.EditorTextLength(), replaced));
}

void TReplyComposer::ComposeReply(int32_t blockNumber) {
  if (composing_) return;
  TFlagGuard composing(composing_);
  TReaderHost& host = reader_.Host();
  QwkBlock answered{};
  std::string text;
  std::string answerTo;
  std::optional<std::string> inReplyTo;
  {
    TMessageFile file(reader_.PacketDir());
    host.ProcessMessages();
    const MessageLocation message = LocateMessage(file, blockNumber);
    ClearScreen(reader_.Terminal());
    // The dialog shows the last block read, as it stands.
    const QwkBlock& h = message.Header;
    form_.SetHeaderLabels(FieldText(h, QwkHeader::To), FieldText(h, QwkHeader::From),
                          FieldText(h, QwkHeader::Time) + " " + FieldText(h, QwkHeader::Date));
    form_.SetSubject(FieldText(h, QwkHeader::Subject));
    host.ProcessMessages();
    if (message.BlockCount > 256) host.MessageBox("Danger!  High segment count!", "Warning!", icError);
    if (!message.Found) {
      WriteLineToTerminal(reader_.Terminal(), "INVALID MESSAGE SEGMENT");
      return;
    }
    answered = h;
    text = ReadMessageText(file, message);
    const TAnsweredValues values = AnsweredValues(reader_.PacketDir(), message.HeaderBlock, h, text);
    form_.SetSubject(ReplySubject(values.Subject));
    answerTo = values.To;
    inReplyTo = values.MessageId;
  }

  // At the caret: what the editor holds from an earlier reply stays.
  form_.InsertEditorText(MessageTextForEditor(text));
  ShowEditorStatus(form_);

  const bool saved = form_.Execute([&] {
    TReplyRequest request;
    request.PacketDir = reader_.PacketDir();
    request.BbsId = reader_.ControlInfo.BBSID;
    request.Answered = answered;
    request.ConferenceNumber = reader_.CurrentConference.Number;
    request.UserHandle = host.Configuration().UserHandle;
    request.Subject = form_.Subject();
    request.To = answerTo;
    request.InReplyTo = inReplyTo;
    request.Text = form_.CopyEditorText();
    request.Now = Clock();
    request.UtcOffsetMinutes = UtcOffset();
    SaveReply(request);
  });
  if (!saved) host.MessageBox("Message Aborted.", "User Abort", icInformation);
}

}  // namespace tovrik
