// The message reader: shows a conference's messages in the terminal the way a BBS
// door does (coloured header lines, the text, a "--More--" pager, a prompt on the
// bottom rows) and takes one-key commands typed in the terminal, which reach it
// through the local loopback. It also holds the state the packet opener fills.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Event.h"
#include "qwk/FullHeader.h"
#include "qwk/QwkMessage.h"
#include "qwk/ReaderHost.h"
#include "qwk/TovrikUtil.h"
#include "qwk/Vardec.h"
#include "qwk/VotePrompt.h"
#include "qwk/Voting.h"

namespace tovrik {

// "ddd mmm dd yyyy hh:mm ampm": short day name, short month name, two-digit day,
// four-digit year, two-digit hour of the 12-hour clock, two-digit minute and the
// AM or PM designator, with the names given (English where a name is empty).
std::string FormatReaderDate(const QwkDateTime& when, const TDateNames& names);

// Reader screen geometry: the header takes rows 1..6 (7 with the "Attr: " line),
// body rows are counted from 7 and the pager fires when the count reaches 39;
// the prompt uses rows 39 and 40. Text lines longer than the screen's row are
// written as several rows (WrapToRows), and a header line that takes more than
// one row starts the count that much later, so no row scrolls off unseen.
constexpr int kFirstBodyLine = 7;
constexpr int kPagerLine = 39;
constexpr int kPromptRow = 39;

class TMessageReader {
 public:
  TMessageReader(TReaderHost& host, TTerminalSink& terminal) : host_(host), terminal_(terminal) {}
  TMessageReader(const TMessageReader&) = delete;
  TMessageReader& operator=(const TMessageReader&) = delete;

  // ---- commands ----

  // The grid's double-click: opens the conference of the selected row, gives the
  // terminal the keyboard and shows the conference's first message. A conference
  // without an index file shows that it has no messages, as one with an empty
  // index does. Refused (false) while a message is being shown.
  bool OpenConference();
  // Shows the message whose index entry names header block n (0 is taken as 1).
  // Errors of the packet (a block beyond the file, a date that does not convert)
  // are thrown after the screen shows what could be shown. A long message stops
  // at its first "--More--": this returns then, and the next pages follow the
  // pager's keys (PagerKey). then runs when the display has ended, before such an
  // error is thrown.
  void DisplayMessage(int32_t n, std::function<void()> then = {});
  // The header lines with the header block's own fields.
  void ShowMessageHeader(const QwkBlock& header);
  // The header lines with the full subject and names; returns the screen rows
  // they took.
  int ShowMessageHeader(const QwkBlock& header, const TFullHeader& full);
  void DrawReaderPrompt();
  void ShowReaderMenu();

  // A chunk of bytes that reached the local server while the reader has the
  // keyboard: for the pager or the prompt, as Keyboard says. CR NUL counts as CR;
  // any other chunk longer than one byte is ignored.
  void LocalServerInput(std::string_view chunk) { LocalServerInput(chunk, Keyboard); }
  // The same for the part the caller says has the keys.
  void LocalServerInput(std::string_view chunk, TReaderKeyboard part);
  // One key at the prompt (rkPrompt).
  void ReaderKey(uint8_t key);
  // One key at the pager (rkPager): Space or CR continues, Q quits.
  void PagerKey(uint8_t key);
  // Ends a display whose pager waits, there (the window is closing); then the
  // prompt is drawn as after any display. Nothing otherwise.
  void CallOffPager();

  // True while the pager waits for its key; menu commands and grid double-clicks
  // are refused meanwhile.
  bool PagerWaiting() const { return pagerWaiting_; }
  // True while a message is being shown (the pager's wait included) or answered.
  // Keys at the prompt are ignored then, and a grid double-click is refused, so
  // that no second display starts inside the first one's event processing.
  bool Busy() const { return displaying_; }

  // Shows the message at a place the store knows: in the current conference or
  // in another of the packet ("No such message." when the index lacks it).
  // Refused (false) while a message is being shown.
  bool ShowStored(const TStoredPlace& place);
  // Shows a message from its stored lines when its packet is gone: the header
  // lines given, then the text (body: the text bytes as the packet stored
  // them, 227 ending a line), paged; the prompt after. Refused (false) while a
  // message is being shown.
  bool DisplayStoredText(const std::vector<std::string>& headerLines, std::string_view body);

  // A new packet's conferences are listed: the prompt on screen is gone and its
  // keys belonged to the previous index. Nothing when the prompt is not up.
  void DropPrompt();

  // ---- events (each may have several listeners) ----
  // The prompt is drawn (rkPrompt) or the pager starts waiting (rkPager), also
  // when the reader had the keyboard already: keys typed from then on are the
  // reader's.
  TEvent<TReaderKeyboard> OnKeyboardTaken;
  // Neither part takes keys any more: a pager key answered, the wait was called
  // off, or DropPrompt.
  TEvent<> OnKeyboardReleased;
  // A message display starts (true) and ends (false), the pager's waits included.
  TEvent<bool> OnDisplay;
  // The R key's reply starts and ends.
  TEvent<bool> OnReply;

  // The packet directory of the open packet (work path + packet name).
  std::filesystem::path PacketDir() const;

  TReaderHost& Host() { return host_; }
  TTerminalSink& Terminal() { return terminal_; }

  // ---- state (the main window's, for the whole run) ----

  ControlRec ControlInfo;
  bool PacketLoaded = false;
  ConfNameRec CurrentConference;
  // Entry 0 is not a message; entries 1..MessageCount are, in index order.
  std::vector<IndexRec> MessageIndex = std::vector<IndexRec>(1);
  uint16_t MessageCount = 0;
  uint16_t CurrentMessage = 0;  // 1-based; 0 while the conference has no messages
  std::string DigitBuffer;
  // Which of its parts takes the keys while the reader has the keyboard; set by
  // the reader itself, which tells its listeners through the events below.
  TReaderKeyboard Keyboard = rkNone;
  bool PagerContinue = false;
  bool PagerQuit = false;

 private:
  void Write(std::string_view text) { WriteToTerminal(terminal_, text); }
  void WriteLine(std::string_view text) { WriteLineToTerminal(terminal_, text); }
  void TakeKeyboard(TReaderKeyboard part);
  void ReleaseKeyboard();
  // Shows message v (1..MessageCount) and, at the display's end, the prompt and
  // then then; an error thrown by the display leaves the prompt drawn, so the
  // keys keep working.
  void ShowMessageAndPrompt(uint16_t v, std::function<void()> then = {});
  // Opens the packet's conference at the message with this header block (none:
  // its first unread one where the store knows, else its first).
  bool EnterConference(ConfNameRec conference, std::optional<int32_t> block);
  // The index position of the message at this header block, 0 for none.
  uint16_t PositionOf(int32_t block) const;
  // The header block of the message on screen, 0 for none.
  int32_t CurrentBlock() const;
  // Shows the stored place's message, in this conference or in another.
  void GoTo(const TStoredPlace& place);
  // "L": the conference's messages one line each, paged like a message.
  void ListMessages();
  std::vector<std::string> ListLines();
  // Pages of rows without a message header: pageTitle_ heads each page and the
  // rows start below it; the prompt follows the last.
  void ShowPlainPages(std::vector<std::string> title, const std::vector<std::string>& rows);
  void WriteTitle();
  // The key's commands that ask the store.
  void StoreKey(uint8_t key);
  // The header search and the message cut into pages; false when there is no
  // header ("INVALID MESSAGE SEGMENT" is on screen).
  bool PreparePages(int32_t n);
  // The next page, then the page break or the end of the display.
  void ShowPage();
  void PageBreak();
  void QuitPaging();
  // Ends the display: then runs, then the error (if any) is thrown.
  void EndDisplay(std::exception_ptr error);
  // The first body row's count on a page whose header took these rows.
  int FirstBodyLine(int headerRows) const;
  // "No such message." on the prompt row after a number that names none; the
  // next digit typed draws the prompt afresh.
  void NoSuchMessage() { PromptNotice("No such message."); }
  // A notice on the prompt row after the prompt, gone with the next digit.
  void PromptNotice(const std::string& text);

  TReaderHost& host_;
  TTerminalSink& terminal_;
  bool pagerWaiting_ = false;
  bool displaying_ = false;
  // The message being shown: its header again on every page, its pages (the
  // bytes between the page breaks) and the next, what runs at its end, and the
  // error found in it (a message cut short), thrown after its last page.
  QwkBlock pageHeader_{};
  TFullHeader pageFull_;
  std::vector<std::string> pages_;
  std::size_t nextPage_ = 0;
  std::function<void()> afterDisplay_;
  std::exception_ptr pageError_;
  bool noticeShown_ = false;
  // Whether the pages are the message list's (or a stored message's), and the
  // lines that head each of their pages.
  bool listing_ = false;
  std::vector<std::string> pageTitle_;
  // HEADERS.DAT and VOTING.DAT of the packet, read when a conference is opened.
  THeadersFile headers_;
  TVotingFile voting_;
  // "V" at the prompt: a vote on the message shown last.
  void StartVote();
  void VoteKey(uint8_t key);
  TVotePrompt votePrompt_;
  bool utf8Shown_ = false;  // the header lines selected UTF-8 in the terminal
  QwkBlock shownHeader_{};
  TFullHeader shownFull_;
  int64_t shownBlock_ = 0;
};

}  // namespace tovrik
