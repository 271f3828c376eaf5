/*
 * Moves text between a packet's code page 437 bytes and the reply editor's UTF-8, and turns what
 * the editor holds into a reply on disk. ComposeReply reads the answered message, puts its text
 * into the form, quoted or plain, and gives Execute a callback that ends in SaveReply, which
 * converts the fields, builds the reply and appends it with its full headers. EditQueuedReply uses
 * the same conversions but replaces an entry of the queue. Both callbacks read the form at the
 * moment of saving, so what was typed in the dialog counts.
 */
#include "qwk/uMsgEditor.h"

#include <cctype>
#include <ctime>
#include <vector>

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
  // The extra eighth is room for growth: a line end goes from one byte to two, and characters
  // beyond ASCII take more bytes in UTF-8. It is only a first guess.
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) != QwkLineEnd) continue;
    out += Cp437ToUtf8(text.substr(start, i - start));
    out += "\r\n";
    start = i + 1;
  }
  // Text that stops without a line end still gives a whole line: A, 227, B comes out as
  // "A\r\nB\r\n".
  if (start < text.size()) {
    out += Cp437ToUtf8(text.substr(start));
    out += "\r\n";
  }
  return out;
}

TMessageText MessageTextFromEditor(std::string_view text) {
  TMessageText out;
  // Converting first makes the tests below work on single bytes: a pi is byte 227 by now, while
  // the line ends are still CR or LF, so the two can be told apart.
  const std::string bytes = Utf8ToCp437(text, out.Replaced);
  out.Bytes.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      out.Bytes += static_cast<char>(QwkLineEnd);
      // The LF of a CR LF pair is skipped so that the pair gives one line end: "a\r\n\nb" becomes
      // a, 227, 227, b.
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

namespace {

constexpr std::size_t kQuoteWidth = 75;

// " AB> ", ">", "AB>text": up to four letters or digits after blanks, then ">".
bool IsQuoted(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < line.size() && i - start < 5 && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
  // The scan takes up to five letters or digits so that a fifth is seen and refused here: "ABCD>
  // x" is quoted, "Hello> x" is not. "|" counts like ">".
  return i < line.size() && i - start <= 4 && (line[i] == '>' || line[i] == '|');
}

// Appends the words of a paragraph, each line `prefix` + words, at most
// kQuoteWidth columns; a word longer than a line is cut.
void WrapParagraph(std::string& out, std::string_view words, std::string_view prefix) {
  // Columns left for words: the prefix " AB> " takes 5 and leaves 70. A prefix of 65 bytes or more
  // still gets 10, which keeps the room from reaching zero, where the cutting loop below would
  // never end.
  const std::size_t room = kQuoteWidth > prefix.size() + 10 ? kQuoteWidth - prefix.size() : 10;
  std::string line;
  auto flush = [&] {
    out.append(prefix).append(line).append("\n");
    line.clear();
  };
  for (std::size_t at = 0; at < words.size();) {
    while (at < words.size() && words[at] == ' ') ++at;
    if (at == words.size()) break;
    std::size_t end = words.find(' ', at);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(at, end - at);
    at = end;
    // A word longer than a line starts on a fresh line and is cut: with room 70, a word of 150
    // gives two lines of 70, and its last 10 bytes go on to be joined with the words that follow.
    while (word.size() > room) {
      if (!line.empty()) flush();
      line = word.substr(0, room);
      flush();
      word.remove_prefix(room);
    }
    if (word.empty()) continue;
    // The 1 is the blank between words: with room 70, a line of 64 still takes a word of 5, but a
    // word of 6 goes to the next line.
    if (!line.empty() && line.size() + 1 + word.size() > room) flush();
    if (!line.empty()) line += ' ';
    line.append(word);
  }
  if (!line.empty()) flush();
}

}  // namespace

// `last` is overwritten by each word after the first, so middle names drop out: "John Q. Public"
// gives " JP> ". A single word gives one initial, and a name without letters or digits gives just
// the quote character between its blanks.
std::string QuotePrefix(std::string_view writer, std::string_view quoteChar) {
  std::string first, last;
  for (std::size_t at = 0; at < writer.size();) {
    while (at < writer.size() && !std::isalnum(static_cast<unsigned char>(writer[at]))) ++at;
    if (at == writer.size()) break;
    const char initial = static_cast<char>(std::toupper(static_cast<unsigned char>(writer[at])));
    if (first.empty()) {
      first = initial;
    } else {
      last = initial;
    }
    while (at < writer.size() && writer[at] != ' ') ++at;
  }
  return " " + first + last + (quoteChar.empty() ? std::string(">") : std::string(quoteChar)) + " ";
}

std::string QuotedTextForEditor(std::string_view text, std::string_view intro, std::string_view prefix) {
  // Lines of code page 437 text; the fill at the end of the last block is blank.
  std::vector<std::string_view> lines;
  // With `<=`, text that is empty or ends in a line end gives one last empty line; start then
  // becomes size + 1 and the loop ends. Empty lines at the end are popped afterwards.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(static_cast<char>(QwkLineEnd), start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0' || line.back() == '\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  std::string quoted(intro);
  quoted += "\n";
  std::string paragraph;
  auto endParagraph = [&] {
    if (!paragraph.empty()) WrapParagraph(quoted, paragraph, prefix);
    paragraph.clear();
  };
  // Plain lines are joined by a blank, so the writer's own line breaks vanish before wrapping. An
  // empty or quoted line has to end the paragraph first, or the words gathered so far would come
  // out after it.
  for (const std::string_view line : lines) {
    if (line.empty()) {
      endParagraph();
      // An empty line gets the prefix without its trailing blanks, " AB>" for " AB> ".
      std::string_view bare = prefix;
      while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
      quoted.append(bare).append("\n");
    } else if (IsQuoted(line)) {
      endParagraph();
      quoted.append(line).append("\n");
    } else {
      if (!paragraph.empty()) paragraph += ' ';
      paragraph.append(line);
    }
  }
  // The empty lines at the end are gone, so nothing else would write out a last plain paragraph.
  endParagraph();
  quoted += "\n";
  // The editor's line ends, its characters.
  std::string out;
  // Each line in `quoted` was ended with "\n", so the find succeeds every time. Converting only
  // now lets the wrapping count one byte as one column, which UTF-8 would not allow.
  for (std::size_t start = 0; start < quoted.size();) {
    const std::size_t end = quoted.find('\n', start);
    out += Cp437ToUtf8(std::string_view(quoted).substr(start, end - start));
    out += "\r\n";
    start = end + 1;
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
  // An empty To leaves fields.To unset; the name for the sidecar is then read back from the built
  // header.
  if (!request.To.empty()) fields.To = Utf8ToCp437(request.To, saved.Replaced);
  fields.ConferenceNumber = request.ConferenceNumber;
  fields.Now = request.Now;
  const TMessageText text = MessageTextFromEditor(request.Text);
  saved.Replaced += text.Replaced;
  // Building comes before any writing, so a reply that cannot be built throws while the reply file
  // is still untouched.
  const std::string reply = BuildReply(request.Answered, fields, text.Bytes);

  TReplyHeaders values;
  QwkBlock header{};
  std::copy_n(reply.begin(), QwkBlockSize, header.begin());
  values.To = fields.To ? std::string(TrimBlanks(*fields.To)) : FieldValueBytes(header, QwkHeader::To);
  values.Subject = TrimBlanks(fields.Subject);
  // The blanks were trimmed first, so a subject of blanks alone counts as empty too.
  if (values.Subject.empty()) values.Subject = "No Subject";
  TWhenWritten when;
  when.Year = request.Now.Year;
  when.Month = request.Now.Month;
  when.Day = request.Now.Day;
  when.Hour = request.Now.Hour;
  when.Minute = request.Now.Minute;
  when.Second = request.Now.Second;
  when.OffsetMinutes = request.UtcOffsetMinutes;
  // The offset itself as 16 bits, where a negative one wraps round: -300 minutes becomes 65236.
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
  // struct tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

TAnsweredValues AnsweredValues(const std::filesystem::path& packetDir, int64_t headerBlock, const QwkBlock& header,
                               std::string_view text) {
  const THeadersFile headers = THeadersFile::Load(packetDir);
  // `listed` is null when there is no entry for this block, so it is tested before use. `headers`
  // stays alive for as long as the pointer is needed.
  const THeaderValues* listed = headers.Find(headerBlock);
  const TFullHeader full = FullHeader(header, text, listed);
  TAnsweredValues values;
  values.Full = full;
  values.Subject = full.Subject;
  // The full name only where the field cuts it: the field keeps the bytes of a
  // name that a full value cannot carry.
  if (full.From.size() > QwkHeader::From.Width) values.To = full.From;
  // An empty Message-ID counts as none, so that the reply does not refer to a blank one.
  if (listed && listed->MessageId && !listed->MessageId->empty()) values.MessageId = listed->MessageId;
  return values;
}

// The length is tested before the three characters are read. "RE: Hi" stays as it is, "Report"
// becomes "Re: Report" because its third letter is no colon.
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
  // Both conversions run only for their counts and the converted text is dropped, so the panel
  // tells beforehand what a save would replace.
  std::size_t replaced = 0;
  Utf8ToCp437(form.Subject(), replaced);
  replaced += MessageTextFromEditor(form.CopyEditorText()).Replaced;
  form.SetStatusText(2, EditorStatusText(form.EditorTextLength(), replaced));
}

bool EditQueuedReply(TReplyQueue& queue, std::size_t index, TMsgEditorForm& form) {
  if (index >= queue.Replies().size()) throw EQwkError("There is no reply " + std::to_string(index + 1));
  const TQueuedReply& reply = queue.Replies()[index];
  const QwkBlock& h = reply.Header;
  form.SetHeaderLabels(Cp437ToUtf8(reply.To), Cp437ToUtf8(FieldText(h, QwkHeader::From)),
                       FieldText(h, QwkHeader::Time) + " " + FieldText(h, QwkHeader::Date));
  form.SetSubject(Cp437ToUtf8(reply.Subject));
  std::string text = MessageTextForEditor(reply.Text);
  // The editor ends the last line; the text did not.
  if (!reply.Text.empty() && static_cast<uint8_t>(reply.Text.back()) != QwkLineEnd) text.resize(text.size() - 2);
  form.ClearEditorText();
  form.InsertEditorText(text);
  ShowEditorStatus(form);
  // A copy, because `reply` refers into the queue, whose entry Replace is about to rewrite.
  const std::string to = reply.To;
  // The callback can run more than once, as a failed save leaves the dialog open, so it reads the
  // form afresh each time. Capturing by reference holds because Execute returns only when the
  // dialog is done.
  return form.Execute([&] {
    std::size_t replaced = 0;
    const std::string subject = Utf8ToCp437(form.Subject(), replaced);
    queue.Replace(index, std::string(TrimBlanks(subject)), to, MessageTextFromEditor(form.CopyEditorText()).Bytes);
  });
}

void TReplyComposer::ComposeReply(int32_t blockNumber) {
  if (composing_) return;
  // ProcessMessages and the modal dialog can let another key press in while this call is still
  // running; the flag turns such a nested call away.
  TFlagGuard composing(composing_);
  TReaderHost& host = reader_.Host();
  QwkBlock answered{};
  std::string text;
  std::string answerTo;
  std::optional<std::string> inReplyTo;
  TFullHeader answeredFull;
  {
    // The inner block ends the file object's life before the dialog opens; what the reply needs
    // later is copied into the locals above.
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
    // A message of more than 256 blocks only brings a warning; it is the missing one that ends the
    // call.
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
    answeredFull = values.Full;
  }

  // At the caret: what the editor holds from an earlier reply stays.
  const TReaderSettings settings = host.Settings();
  if (settings.QuoteReplies) {
    std::string date;
    // A header date that cannot be parsed must not stop the reply, so the raw fields go into the
    // intro line instead.
    try {
      date = FormatHeaderDate(HeaderDateTime(answered));
    } catch (const EQwkError&) {
      date = HeaderFieldValue(answered, QwkHeader::Date) + " " + HeaderFieldValue(answered, QwkHeader::Time);
    }
    const TFullHeader& full = answeredFull;
    form_.InsertEditorText(QuotedTextForEditor(std::string_view(text).substr(full.TextStart),
                                               "On " + date + ", " + full.From + " wrote to " + full.To + ":",
                                               QuotePrefix(full.From, settings.QuoteChar)));
  } else {
    form_.InsertEditorText(MessageTextForEditor(text));
  }
  ShowEditorStatus(form_);

  const bool saved = form_.Execute([&] {
    // Filled at Save, not when the dialog opens, so the reply carries the time of saving and the
    // handle then set.
    TReplyRequest request;
    request.PacketDir = reader_.PacketDir();
    request.BbsId = reader_.ControlInfo.BBSID;
    request.Answered = answered;
    request.ConferenceNumber = reader_.CurrentConference.Number;
    request.UserHandle = host.Settings().UserHandle;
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
