// Answering a message: the reader's R key opens the reply editor on the message
// shown, and Save appends the reply to the packet's reply file. The editor dialog
// is reached through a small interface, so that the program's dialog, the tests'
// fake and the command line all save through the very same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qwk/QwkMessage.h"
#include "qwk/ReplyHeaders.h"
#include "qwk/Vardec.h"

namespace tovrik {

class TMessageReader;
class TReplyQueue;

// ---- text between the packet and the editor ----------------------------------------

// A message's text bytes as the editor shows them: code page 437 as UTF-8, each line
// (ended by 227) followed by CR LF, and the last line too when it is not empty.
std::string MessageTextForEditor(std::string_view text);

// Editor text (UTF-8, paragraphs ended by CR LF, CR or LF) as message text: code
// page 437, each paragraph end one 227 byte. A character without a byte becomes
// "?", and so does a typed pi, whose byte 227 would end the line.
struct TMessageText {
  std::string Bytes;
  std::size_t Replaced = 0;  // characters written as "?"
};
TMessageText MessageTextFromEditor(std::string_view text);

// The answered text quoted, as the editor shows it: the line "On DATE, FROM wrote
// to TO:", then the text (its header lines at the start left out) with `prefix`
// before each line, its paragraphs (runs of lines up to an empty one) rewrapped
// between words so that no line passes 75 columns; a line quoted already (a
// short name, then ">") is kept as it is, prefix and all. Then an empty line.
std::string QuotedTextForEditor(std::string_view text, std::string_view intro, std::string_view prefix);

// The quote prefix for a writer: " " + the initials (first letters of the first
// and last words, upper case) + quoteChar (">" when it is empty) + " ", as " AB> ".
std::string QuotePrefix(std::string_view writer, std::string_view quoteChar);

// The editor's status panel: length + " Bytes in message.", and how many characters
// will be saved as "?" when there are any.
std::string EditorStatusText(std::size_t length, std::size_t replaced);

// ---- saving ----------------------------------------------------------------------------

// Everything a reply is made of. Texts are UTF-8 as typed.
struct TReplyRequest {
  std::filesystem::path PacketDir;
  std::string BbsId;             // names the reply file
  QwkBlock Answered{};           // the header block of the message answered
  std::string ConferenceNumber;  // of the current conference
  std::string UserHandle;        // the reply's from field
  std::string Subject;           // "No Subject" when empty; the field takes its first 25 bytes
  std::string To;                // empty: the answered message's from field
  std::optional<std::string> InReplyTo;  // the Message-ID answered, when known
  std::string Text;              // the editor's text
  QwkDateTime Now;
  int UtcOffsetMinutes = 0;      // of Now, east of UTC
};

struct TSavedReply {
  std::filesystem::path File;
  std::size_t Replaced = 0;  // characters of subject and text written as "?"
};

// Converts the texts to code page 437, builds the reply and appends it to the reply
// file, its full To and Subject, time written and In-Reply-To to the sidecar.
// Throws EQwkError, writing nothing, when the reply cannot be built (a text of
// 65536 characters or more, a conference number a reply cannot carry) or written.
TSavedReply SaveReply(const TReplyRequest& request);

// The current local date and time.
QwkDateTime LocalNow();

// What a reply takes from the message it answers beyond its header block: the
// full subject, the writer's full name where the from field cuts it (empty
// otherwise: the field's bytes are copied), and its Message-ID, from the packet's
// HEADERS.DAT or the header lines at the start of the text.
struct TAnsweredValues {
  std::string Subject;
  std::string To;
  std::optional<std::string> MessageId;
  TFullHeader Full;  // the answered message's own full values
};
TAnsweredValues AnsweredValues(const std::filesystem::path& packetDir, int64_t headerBlock, const QwkBlock& header,
                               std::string_view text);

// The subject a reply starts with: "Re: " + the answered subject, unless that
// begins with "Re:" already (in any letter case). Blanks around it are dropped.
std::string ReplySubject(std::string_view answered);

// ---- the editor dialog -----------------------------------------------------------------

// What ComposeReply does with the reply editor. Texts are UTF-8.
class TMsgEditorForm {
 public:
  virtual ~TMsgEditorForm() = default;

  // lblTo, lblFrom, lblDate.
  virtual void SetHeaderLabels(const std::string& to, const std::string& from, const std::string& date) = 0;
  virtual void SetSubject(const std::string& subject) = 0;
  virtual std::string Subject() const = 0;
  // Inserts the text at the caret; the editor is not emptied first.
  virtual void InsertEditorText(const std::string& text) = 0;
  // Empties the editor (for a queued reply opened again).
  virtual void ClearEditorText() = 0;
  // Characters of the whole text, paragraphs joined by CR LF.
  virtual std::size_t EditorTextLength() const = 0;
  // The whole text, paragraphs joined by CR LF.
  virtual std::string CopyEditorText() const = 0;
  virtual void SetStatusText(int panel, const std::string& text) = 0;
  // Shows the dialog modally until Save, Abort or the close box; true for Save.
  // Save runs `save` first: when it throws, the error is shown and the dialog stays
  // open with everything typed, for another Save or an Abort.
  virtual bool Execute(const std::function<void()>& save) = 0;
};

// Status panel 2 for what the form holds now (EditorStatusText, the subject's and
// the text's "?" counted together). The dialog keeps it current while typing.
void ShowEditorStatus(TMsgEditorForm& form);

// Opens queued reply `index` in the editor: its To, From and date in the labels,
// its subject, and its text alone (the editor is emptied first). Save replaces
// the reply in place (TReplyQueue::Replace, its To kept); a failure is shown and
// the dialog stays open. True when it was saved.
bool EditQueuedReply(TReplyQueue& queue, std::size_t index, TMsgEditorForm& form);

// ComposeReply for the reader's R key, on the reader's packet and conference.
class TReplyComposer {
 public:
  TReplyComposer(TMessageReader& reader, TMsgEditorForm& form) : reader_(reader), form_(form) {}

  // Answers the message whose index entry names header block n: finds its header
  // (as the reader does), fills the dialog, inserts the message's text at the caret
  // and shows the dialog; Save appends the reply to the reply file, Abort and the
  // close box write nothing ("Message Aborted."). A second call while the dialog
  // is up does nothing.
  void ComposeReply(int32_t blockNumber);

  // The date and time a reply carries, and its offset from UTC.
  std::function<QwkDateTime()> Clock = LocalNow;
  std::function<int()> UtcOffset = LocalUtcOffsetMinutes;

 private:
  TMessageReader& reader_;
  TMsgEditorForm& form_;
  bool composing_ = false;
};

}  // namespace tovrik
