#include "qwk/MessageReader.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>

#include "config/uConfiguration.h"
#include "qwk/PacketOpener.h"
#include "qwk/AnsiColors.h"
#include "qwk/MessagePresentation.h"
#include "qwk/QWKControl.h"
#include "qwk/ScreenRows.h"
#include "qwk/uMsgEditor.h"

namespace tovrik {

namespace fs = std::filesystem;

// ---- dates -----------------------------------------------------------------------

std::string FormatReaderDate(const QwkDateTime& when, const TDateNames& names) {
  if (when.Year < 0 || when.Year > 9999) throw EQwkError("Not a valid date and time");
  // The English text, checked: "Fri Dec 31 1999 11:59 PM", every part at a fixed
  // place; the names given replace its English ones.
  const std::string english = FormatHeaderDate(when);
  auto orEnglish = [&](const std::string& given, std::size_t pos, std::size_t count) {
    return given.empty() ? english.substr(pos, count) : given;
  };
  using namespace std::chrono;
  const sys_days date{year_month_day{year{when.Year}, month{static_cast<unsigned>(when.Month)},
                                     day{static_cast<unsigned>(when.Day)}}};
  const unsigned wd = weekday{date}.c_encoding();
  return orEnglish(names.ShortDays[wd], 0, 3) + " " +
         orEnglish(names.ShortMonths[static_cast<std::size_t>(when.Month - 1)], 4, 3) + " " +
         english.substr(8, 10) + orEnglish(names.TimeSeparator, 18, 1) + english.substr(19, 2) + " " +
         orEnglish(when.Hour < 12 ? names.AM : names.PM, 22, 2);
}

namespace {

// Text from the control file shown on the prompt line: control characters are
// dropped, so a conference name cannot move the cursor or talk to the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) out += c;
  }
  return out;
}


// Sets a busy flag for a scope and tells the event its start and its end (also
// when the scope ends by an exception).
class TBusyGuard {
 public:
  TBusyGuard(bool& flag, const TEvent<bool>& event) : flag_(flag), event_(event) {
    flag_ = true;
    event_(true);
  }
  ~TBusyGuard() {
    flag_ = false;
    event_(false);
  }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  bool& flag_;
  const TEvent<bool>& event_;
};

}  // namespace

TReaderSettings ReaderSettingsOf(const TConfiguration& c) {
  return {c.WorkPath, c.DownloadPath, c.UserHandle, c.ViewAttr, c.QuoteReplies, c.QuoteChar};
}

// ---- the reader ------------------------------------------------------------------

fs::path TMessageReader::PacketDir() const { return ControlInfo.PacketDir; }

bool TMessageReader::OpenConference() {
  if (displaying_) return false;
  const int row = host_.SelectedGridRow();
  if (row < 1) return true;
  const ConfNameRec* listed = ListedConference(ControlInfo, row);
  ConfNameRec chosen = listed ? *listed : ConfNameRec{};
  if (!PacketLoaded) {
    CurrentConference = std::move(chosen);
    return true;
  }
  return EnterConference(std::move(chosen), std::nullopt);
}

bool TMessageReader::EnterConference(ConfNameRec chosen, std::optional<int32_t> startBlock) {

  // The first of the index file names that opens; one that exists but cannot be
  // read counts as none, and no index file is a conference without messages.
  NdxContents index;
  if (IsPlainDecimal(chosen.Number)) {
    bool opened = false;
    for (std::string zeros; !opened && zeros.size() <= 3; zeros += '0') {
      const auto path = FindPacketFile(PacketDir(), zeros + chosen.Number + ".NDX");
      if (!path) continue;
      try {
        index = ReadNdxFile(*path, chosen.Number, MaxIndexEntries);
        opened = true;
      } catch (const EQwkError&) {
      }
    }
  }

  CurrentConference = std::move(chosen);
  if (index.Truncated) host_.MessageBox("Message count exceeds array bounds!", "Critical Error", icError);
  MessageIndex.assign(1, IndexRec{});
  for (IndexRec& rec : index.Records) MessageIndex.push_back(std::move(rec));
  voting_ = TVotingFile::Load(PacketDir());
  MessageCount = static_cast<uint16_t>(MessageIndex.size() - 1);
  CurrentMessage = MessageCount > 0 ? 1 : 0;
  headers_ = THeadersFile::Load(PacketDir());
  uint16_t start = 1;
  if (!startBlock) {
    if (TReaderStore* store = host_.Store()) startBlock = store->FirstUnread(CurrentConference.Number);
  }
  if (startBlock) start = std::max<uint16_t>(1, PositionOf(*startBlock));

  // The keys typed from here on are the reader's, the pager's of a long first
  // message included.
  host_.FocusTerminal();
  auto finish = [this] {
    host_.SetStatusText(1, "There are " + std::to_string(MessageCount) + " messages in this conference..");
    host_.FocusTerminal();
  };
  // After the first message's last page, which may come with a later key.
  if (MessageCount > 0) {
    ShowMessageAndPrompt(start, finish);
    return true;
  }
  try {
    ClearScreen(terminal_);
    WriteLine("There are no messages in this conference.");
    DrawReaderPrompt();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}

void TMessageReader::ShowMessageAndPrompt(uint16_t v, std::function<void()> then) {
  CurrentMessage = v;
  DisplayMessage(MessageIndex[v].BlockNumber, [this, then = std::move(then)] {
    DrawReaderPrompt();
    if (then) then();
  });
}

void TMessageReader::DisplayMessage(int32_t n, std::function<void()> then) {
  displaying_ = true;
  afterDisplay_ = std::move(then);
  OnDisplay(true);
  bool paged = false;
  try {
    paged = PreparePages(n);
  } catch (...) {
    EndDisplay(std::current_exception());
    return;
  }
  if (!paged) {
    EndDisplay(nullptr);
    return;
  }
  ShowPage();
}

bool TMessageReader::PreparePages(int32_t n) {
  host_.SetStatusText(1, "Reading Message #" + std::to_string(CurrentMessage) + " of " +
                             std::to_string(MessageCount));
  TMessageFile file(PacketDir());
  int64_t block = n == 0 ? 1 : n;

  // Header search: a block count of 0 means the index entry points at a text
  // block; the blocks before it are tried, six in all and never below block 1.
  QwkBlock header{};
  int32_t count = 0;
  std::string text;
  TFullHeader full;
  int headerRows = 0;
  for (int attempt = 1;; ++attempt) {
    host_.ProcessMessages();
    host_.SetStatusText(0, "Offset: " + std::to_string(block));
    header = file.ReadBlock(block);
    count = HeaderBlockCount(header);
    // The text blocks there are (an error for the missing ones comes after the
    // text is shown), for the full header lines at its start.
    text.clear();
    if (count > 0) {
      const int64_t last = std::min(block + int64_t{count} - 1, file.BlockCount());
      for (int64_t b = block + 1; b <= last; ++b) {
        const QwkBlock data = file.ReadBlock(b);
        text.append(reinterpret_cast<const char*>(data.data()), data.size());
      }
    }
    full = FullHeader(header, text, count > 0 ? headers_.Find(block) : nullptr);
    if (count > 0) AddVotingInfo(full, voting_, block, headers_.Find(block), MessageIndex, CurrentMessage);
    ClearScreen(terminal_);
    headerRows = ShowMessageHeader(header, full);
    host_.ProcessMessages();
    if (count > 256) host_.MessageBox("Danger!  High segment count!", "Warning!", icError);
    if (count > 0) break;
    if (attempt == HeaderSearchTries || block == 1) {
      WriteLine("INVALID MESSAGE SEGMENT");
      return false;
    }
    --block;
  }

  // Body: 227 ends a line, every other byte is shown as it is; a line longer
  // than a row is written as several. The pager counts rows: a page ends where
  // the count reaches kPagerLine, even with nothing after it.
  pageHeader_ = header;
  pageFull_ = full;
  pages_.clear();
  nextPage_ = 0;
  pageError_ = nullptr;
  int line = FirstBodyLine(headerRows);
  std::string out;
  auto endRow = [&] {
    out += "\r\n";
    if (++line < kPagerLine) return;
    pages_.push_back(std::move(out));
    out.clear();
    line = FirstBodyLine(headerRows);
  };
  shownHeader_ = header;
  shownFull_ = full;
  shownBlock_ = block;
  const std::vector<std::string> rows = MessageBodyRows(std::string_view(text).substr(full.TextStart), full);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += rows[r];
    if (r + 1 < rows.size()) endRow();
  }
  pages_.push_back(std::move(out));
  if (block + int64_t{count} - 1 > file.BlockCount()) {
    pageError_ = std::make_exception_ptr(
        EQwkError("The message at block " + std::to_string(block) + " claims " + std::to_string(count) +
                  " blocks, but the message file ends at block " + std::to_string(file.BlockCount())));
  }
  return true;
}

void TMessageReader::ShowPage() {
  const bool first = nextPage_ == 0;
  Write(pages_[nextPage_++]);
  if (first && !listing_) {
    if (TReaderStore* store = host_.Store()) store->MessageShown(static_cast<int32_t>(shownBlock_));
  }
  if (nextPage_ < pages_.size()) {
    PageBreak();
  } else {
    EndDisplay(pageError_);
  }
}

// "--More--" and the keyboard to the pager; a Q typed at the prompt before ends
// the display here at once.
void TMessageReader::PageBreak() {
  PagerContinue = false;
  Write(ColorPager + "--More--" + ColorNormal);
  TakeKeyboard(rkPager);
  if (PagerQuit) {
    QuitPaging();
    return;
  }
  pagerWaiting_ = true;
  host_.PagerWaits();  // last: the key may come inside it (a test's host)
}

void TMessageReader::QuitPaging() {
  PagerQuit = false;
  DrawReaderPrompt();
  EndDisplay(nullptr);
}

void TMessageReader::EndDisplay(std::exception_ptr error) {
  if (std::exchange(utf8Shown_, false)) Write(kUtf8TextEnd);  // the UTF-8 text ends with the display
  pagerWaiting_ = false;
  pages_.clear();
  pageError_ = nullptr;
  displaying_ = false;
  listing_ = false;
  OnDisplay(false);
  if (std::function<void()> then = std::exchange(afterDisplay_, nullptr)) then();
  if (error) std::rethrow_exception(error);
}

void TMessageReader::CallOffPager() {
  if (!pagerWaiting_) return;
  pagerWaiting_ = false;
  ReleaseKeyboard();
  EndDisplay(nullptr);
}

int TMessageReader::FirstBodyLine(int headerRows) const {
  // Subject, to, from, date and the rule, and the "Attr: " line when shown.
  const int plainRows = host_.Settings().ViewAttr ? 6 : 5;
  return kFirstBodyLine + std::max(0, headerRows - plainRows);
}

void TMessageReader::ShowMessageHeader(const QwkBlock& h) { ShowMessageHeader(h, FullHeader(h, {})); }

int TMessageReader::ShowMessageHeader(const QwkBlock& h, const TFullHeader& full) {
  int rows = 0;
  if (full.Utf8) {
    Write(kUtf8TextStart);
    utf8Shown_ = true;
  }
  auto headerLine = [&](const char* label, const std::string& value) {
    // A long value goes on over the next rows; the colours carry over.
    for (const std::string& row : WrapToRows(ColorLabel + label + ColorValue + value)) {
      WriteLine(row);
      ++rows;
    }
  };
  headerLine("Subj: ", full.Subject);
  if (host_.Settings().ViewAttr) headerLine("Attr: ", StatusByteText(h[QwkHeader::Status.Offset]));
  headerLine("To  : ", full.To);
  headerLine("From: ", full.From);
  // The lines above stay on screen when the date does not convert.
  std::string date;
  try {
    date = MessageDateText(h, full, host_.DateNames());
  } catch (const EQwkError&) {
    // A block that is no header (the search goes on) need not hold a date: its
    // fields are shown as they stand. A header's must convert.
    if (HeaderBlockCount(h) > 0) throw;
    date = FieldText(h, QwkHeader::Date) + " " + FieldText(h, QwkHeader::Time);
  }
  headerLine("Date: ", date);
  WriteLine(ColorLabel + HeaderRule + ColorNormal);
  return rows + 1;
}

void TMessageReader::TakeKeyboard(TReaderKeyboard part) {
  Keyboard = part;
  OnKeyboardTaken(part);
}

void TMessageReader::ReleaseKeyboard() {
  Keyboard = rkNone;
  OnKeyboardReleased();
}

void TMessageReader::DropPrompt() {
  if (Keyboard == rkPrompt) ReleaseKeyboard();
}

void TMessageReader::DrawReaderPrompt() {
  TakeKeyboard(rkPrompt);
  DigitBuffer.clear();
  noticeShown_ = false;
  MoveCursor(terminal_, kPromptRow, 1);
  ClearToEndOfLine(terminal_);
  Write("\r\n");
  ClearToEndOfLine(terminal_);
  Write(ColorPrompt + "[" + ColorHighlight + Printable(CurrentConference.Number) + ColorPrompt + "] " +
        Printable(CurrentConference.Name) + " (" + ColorHighlight + "?" + ColorPrompt + "=Menu) (" +
        ColorHighlight + std::to_string(CurrentMessage) + ColorPrompt + " of " + ColorHighlight +
        std::to_string(MessageCount) + ColorPrompt + "):" + ColorNormal + " ");
}

void TMessageReader::ShowReaderMenu() {
  const auto path = host_.ReaderMenuFile();
  if (!path || !TryShowAnsiFile(terminal_, *path)) {
    WriteLine("");
    WriteLine("No menu found");
    WriteLine("");
    return;
  }
  Write("-- done --");
}

void TMessageReader::PromptNotice(const std::string& text) {
  DrawReaderPrompt();
  Write(ColorHighlight + text + ColorNormal);
  noticeShown_ = true;
}

// ---- keys ------------------------------------------------------------------------

void TMessageReader::LocalServerInput(std::string_view chunk, TReaderKeyboard part) {
  if (chunk == std::string_view("\r\0", 2)) chunk = "\r";
  if (chunk.size() != 1) return;
  const auto key = static_cast<uint8_t>(chunk[0]);
  if (part == rkPager) {
    PagerKey(key);
  } else if (part == rkPrompt) {
    ReaderKey(key);
  }
}

void TMessageReader::PagerKey(uint8_t key) {
  if (key == ' ' || key == '\r') {
    PagerContinue = true;
    ReleaseKeyboard();
  } else if (key == 'q' || key == 'Q') {
    PagerQuit = true;
    PagerContinue = true;
    ReleaseKeyboard();
  } else {
    return;
  }
  // The display goes on where its page ended.
  if (!pagerWaiting_) return;
  pagerWaiting_ = false;
  if (PagerQuit) {
    QuitPaging();
    return;
  }
  ClearScreen(terminal_);
  if (listing_) {
    WriteTitle();
  } else {
    ShowMessageHeader(pageHeader_, pageFull_);
  }
  ShowPage();
}

void TMessageReader::ReaderKey(uint8_t key) {
  if (displaying_) return;
  if (votePrompt_.Active()) {
    VoteKey(key);
    return;
  }
  if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
  if (key >= '0' && key <= '9') {
    if (noticeShown_) DrawReaderPrompt();
    DigitBuffer += static_cast<char>(key);
    Write(std::string(1, static_cast<char>(key)));
    return;
  }
  switch (key) {
    case 8:
    case 127:
      if (!DigitBuffer.empty()) {
        DigitBuffer.pop_back();
        Write("\b \b");
      }
      return;
    case '\r':
      if (!DigitBuffer.empty()) {
        // The number is taken whole: one beyond the message count (even one
        // whose low 16 bits would name a message) does nothing.
        const std::size_t zeros = std::min(DigitBuffer.find_first_not_of('0'), DigitBuffer.size());
        if (DigitBuffer.size() - zeros > 10 || std::stoll(DigitBuffer) > std::numeric_limits<int32_t>::max()) {
          throw std::out_of_range("'" + DigitBuffer + "' is not a valid integer value");
        }
        const auto v = std::stoll(DigitBuffer);
        if (v >= 1 && v <= MessageCount) {
          ShowMessageAndPrompt(static_cast<uint16_t>(v));
        } else {
          NoSuchMessage();
        }
        return;
      }
      [[fallthrough]];
    case 'N':
      if (CurrentMessage + 1 <= MessageCount) ShowMessageAndPrompt(static_cast<uint16_t>(CurrentMessage + 1));
      return;
    case 'P':
      if (CurrentMessage >= 2) {
        ShowMessageAndPrompt(static_cast<uint16_t>(CurrentMessage - 1), [this] { host_.ProcessMessages(); });
      }
      return;
    case 'R':
      if (CurrentMessage >= 1 && CurrentMessage <= MessageCount) {
        // Keys that arrive while the editor is up are not the reader's; the
        // prompt comes back whatever becomes of the reply.
        try {
          TBusyGuard replying(displaying_, OnReply);
          host_.ComposeReply(MessageIndex[CurrentMessage].BlockNumber);
        } catch (...) {
          DrawReaderPrompt();
          throw;
        }
        DrawReaderPrompt();
      }
      return;
    case '?':
      ShowReaderMenu();
      DrawReaderPrompt();
      return;
    case 'Q':
      PagerQuit = true;
      return;
    case 'M':
    case 'U':
    case 'L':
    case '[':
    case ']':
      StoreKey(key);
      return;
    case 'V':
      StartVote();
      return;
    default:
      return;
  }
}

// ---- what the store adds -----------------------------------------------------------

namespace {

bool SameConference(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!IsPlainDecimal(a) || !IsPlainDecimal(b)) return false;
  const std::size_t za = std::min(a.find_first_not_of('0'), a.size());
  const std::size_t zb = std::min(b.find_first_not_of('0'), b.size());
  return a.substr(za) == b.substr(zb);
}

// Cut or padded to exactly width bytes.
std::string Column(const std::string& text, std::size_t width) {
  std::string out = Printable(text).substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

uint16_t TMessageReader::PositionOf(int32_t block) const {
  for (uint16_t i = 1; i <= MessageCount; ++i)
    if (MessageIndex[i].BlockNumber == block) return i;
  return 0;
}

int32_t TMessageReader::CurrentBlock() const {
  return CurrentMessage >= 1 && CurrentMessage <= MessageCount ? MessageIndex[CurrentMessage].BlockNumber : 0;
}

void TMessageReader::GoTo(const TStoredPlace& place) {
  if (SameConference(place.Conference, CurrentConference.Number)) {
    if (const uint16_t v = PositionOf(place.Block)) {
      ShowMessageAndPrompt(v);
    } else {
      NoSuchMessage();
    }
    return;
  }
  for (const ConfNameRec& conf : ControlInfo.Conferences) {
    if (SameConference(conf.Number, place.Conference)) {
      EnterConference(conf, place.Block);
      return;
    }
  }
  NoSuchMessage();
}

void TMessageReader::StoreKey(uint8_t key) {
  TReaderStore* store = host_.Store();
  const int32_t block = CurrentBlock();
  switch (key) {
    case 'M': {
      const std::optional<bool> read = store && block ? store->ToggleRead(block) : std::nullopt;
      if (!read) {
        PromptNotice(block ? "No read mark here." : "No such message.");
      } else {
        PromptNotice(*read ? "Marked read." : "Marked unread.");
      }
      return;
    }
    case 'U': {
      const auto next = store ? store->NextUnread(CurrentConference.Number, block) : std::nullopt;
      if (next) {
        GoTo(*next);
      } else {
        PromptNotice("No unread messages.");
      }
      return;
    }
    case 'L':
      ListMessages();
      return;
    case '[':
    case ']': {
      const auto place = !store || !block ? std::nullopt : key == '[' ? store->Answered(block) : store->NextInThread(block);
      if (place) {
        GoTo(*place);
      } else {
        PromptNotice(key == '[' ? "No message answered." : "End of the thread.");
      }
      return;
    }
    default:
      return;
  }
}

void TMessageReader::WriteTitle() {
  for (const std::string& line : pageTitle_) WriteLine(line);
}

// One line a message: its number at the prompt, "*" when unread, From, Subject
// and the date; the store's values where it has the message, else the header
// block's own fields.
std::vector<std::string> TMessageReader::ListLines() {
  TReaderStore* store = host_.Store();
  TMessageFile file(PacketDir());
  std::vector<std::string> lines;
  for (uint16_t i = 1; i <= MessageCount; ++i) {
    const int32_t block = MessageIndex[i].BlockNumber;
    std::optional<TStoredLine> line = store ? store->Line(block) : std::nullopt;
    char mark = ' ';
    std::string date;
    if (line) {
      mark = line->Read ? ' ' : '*';
      date = line->Written.substr(0, 10);
    } else {
      line.emplace();
      try {
        const QwkBlock header = file.ReadBlock(block == 0 ? 1 : block);
        line->From = FieldText(header, QwkHeader::From);
        line->Subject = FieldText(header, QwkHeader::Subject);
        date = FieldText(header, QwkHeader::Date);
      } catch (const EQwkError&) {
        line->Subject = "(not in the message file)";
      }
    }
    std::string number = std::to_string(i);
    number.insert(0, number.size() < 5 ? 5 - number.size() : 0, ' ');
    lines.push_back(ColorHighlight + number + " " + ColorPager + mark + " " + ColorValue + Column(line->From, 20) +
                    " " + Column(line->Subject, 32) + " " + ColorNormal + Printable(date));
  }
  if (lines.empty()) lines.push_back("There are no messages in this conference.");
  return lines;
}

void TMessageReader::ListMessages() {
  std::vector<std::string> lines;
  try {
    lines = ListLines();
  } catch (const EQwkError& e) {
    lines = {e.what()};
  }
  ShowPlainPages({ColorLabel + "    #    From                 Subject                          Date" + ColorNormal,
                  ColorLabel + HeaderRule + ColorNormal},
                 lines);
}

bool TMessageReader::DisplayStoredText(const std::vector<std::string>& headerLines, std::string_view body) {
  if (displaying_) return false;
  std::vector<std::string> title;
  for (const std::string& line : headerLines)
    for (std::string& row : WrapToRows(line)) title.push_back(std::move(row));
  title.push_back(ColorLabel + HeaderRule + ColorNormal);
  std::vector<std::string> rows;
  for (std::size_t start = 0;;) {
    const std::size_t end = body.find(static_cast<char>(QwkLineEnd), start);
    for (std::string& row : WrapToRows(body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
      rows.push_back(std::move(row));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ShowPlainPages(std::move(title), rows);
  return true;
}

bool TMessageReader::ShowStored(const TStoredPlace& place) {
  if (displaying_) return false;
  GoTo(place);
  return true;
}

void TMessageReader::ShowPlainPages(std::vector<std::string> title, const std::vector<std::string>& rows) {
  displaying_ = true;
  afterDisplay_ = [this] { DrawReaderPrompt(); };
  OnDisplay(true);
  listing_ = true;
  pageTitle_ = std::move(title);
  // The rows below the title up to the pager's row make a page.
  const int firstRow = static_cast<int>(pageTitle_.size()) + 1;
  pages_.assign(1, std::string());
  int row = firstRow;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pages_.back() += rows[i];
    if (i + 1 == rows.size()) break;
    pages_.back() += "\r\n";
    if (++row >= kPagerLine) {
      pages_.emplace_back();
      row = firstRow;
    }
  }
  nextPage_ = 0;
  pageError_ = nullptr;
  ClearScreen(terminal_);
  WriteTitle();
  ShowPage();
}

void TMessageReader::StartVote() {
  if (CurrentMessage < 1 || shownBlock_ == 0) return;
  const THeaderValues* listed = headers_.Find(shownBlock_);
  const std::string question = votePrompt_.Start(shownFull_, listed && listed->MessageId ? *listed->MessageId : "");
  DrawReaderPrompt();
  Write(ColorHighlight + question + ColorNormal);
  noticeShown_ = !votePrompt_.Active();
}

void TMessageReader::VoteKey(uint8_t key) {
  std::string echo;
  switch (votePrompt_.Key(key, echo)) {
    case TVotePrompt::vpMore:
      Write(echo);
      return;
    case TVotePrompt::vpCancel:
      DrawReaderPrompt();
      return;
    case TVotePrompt::vpCast:
      break;
  }
  TVoteRequest vote;
  vote.PacketDir = PacketDir();
  vote.BbsId = ControlInfo.BBSID;
  vote.Poll = votePrompt_.Poll();
  vote.Choice = votePrompt_.Choice();
  const THeaderValues* listed = headers_.Find(shownBlock_);
  if (listed && listed->MessageId) vote.MessageId = *listed->MessageId;
  std::string result = "Vote saved.";
  try {
    // A poll shown after the message is voted on through its own header.
    vote.VotedOn = vote.Poll && vote.Poll->HeaderBlock != shownBlock_
                       ? TMessageFile(PacketDir()).ReadBlock(vote.Poll->HeaderBlock)
                       : shownHeader_;
    vote.Fields = {vote.Poll ? vote.Poll->Subject : shownFull_.Subject, CurrentConference.Number,
                   host_.Settings().UserHandle, std::nullopt, LocalNow()};
    vote.When = LocalWhenWritten();
    CastVote(vote);
  } catch (const EQwkError& e) {
    result = e.what();
  }
  DrawReaderPrompt();
  Write(ColorHighlight + result.substr(0, 34) + ColorNormal);
  noticeShown_ = true;
}

}  // namespace tovrik
