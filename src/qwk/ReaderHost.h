// What the packet opener and the message reader need of the main window, as one
// small interface: the window implements it with its toolkit, tests with a
// recording fake. Every call happens on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrik {

class TMeterLink;

// What the reader, the packet opener and the reply composer read of the
// settings in force: the window gives them a fresh view at every use, so a
// setting saved meanwhile counts.
struct TReaderSettings {
  std::string WorkPath;      // packets are unpacked in its subfolders
  std::string DownloadPath;  // where the packet chooser starts
  std::string UserHandle;    // the From of a reply
  bool ViewAttr = false;     // the "Attr: " header line
  bool QuoteReplies = false; // a reply starts with the answered text quoted
  std::string QuoteChar;     // what the quote prefix ends in (">" when empty)
};
class TConfiguration;
TReaderSettings ReaderSettingsOf(const TConfiguration& settings);

// Which part of the reader takes the keys typed in the terminal. Whether the
// keys go to the reader at all, or to the BBS, is the online control's business:
// the reader tells it when its prompt or pager takes the keyboard.
enum TReaderKeyboard : uint16_t {
  rkNone = 0,    // neither
  rkPager = 1,   // the "--More--" pager waits for a key
  rkPrompt = 2,  // the one-key commands at the reader's prompt
};

enum TMessageIcon { icNone, icInformation, icWarning, icError };

// Day and month names, AM/PM designators and the time separator for message
// dates. Empty entries fall back to English ("Sun", "Jan", "AM", ":").
struct TDateNames {
  std::array<std::string, 7> ShortDays;     // Sunday first
  std::array<std::string, 12> ShortMonths;  // January first
  std::string AM, PM;
  std::string TimeSeparator;
};

// What the reader asks of the mail store about the open packet's messages, each
// named by its header block: read marks, unread messages, the list's lines and
// threads. Reading never needs it: every answer may be none (no store, or the
// packet is not in it yet), and the reader then does what it does without one.
struct TStoredPlace {
  std::string Conference;  // the control file's conference number
  int32_t Block = 0;       // the message's header block
};
struct TStoredLine {
  bool Read = false;
  std::string From, Subject, Written;  // Written: "YYYY-MM-DD hh:mm:ss" or ""
};
class TReaderStore {
 public:
  virtual ~TReaderStore() = default;
  // The message's first page is on screen: it is read.
  virtual void MessageShown(int32_t block) = 0;
  // The message's new mark.
  virtual std::optional<bool> ToggleRead(int32_t block) = 0;
  virtual std::optional<int32_t> FirstUnread(const std::string& conference) = 0;
  // After this message (block 0: from the conference's start), on through the
  // following conferences.
  virtual std::optional<TStoredPlace> NextUnread(const std::string& conference, int32_t block) = 0;
  virtual std::optional<TStoredLine> Line(int32_t block) = 0;
  // The message this one answers; the next message of its thread.
  virtual std::optional<TStoredPlace> Answered(int32_t block) = 0;
  virtual std::optional<TStoredPlace> NextInThread(int32_t block) = 0;
};

class TReaderHost {
 public:
  virtual ~TReaderHost() = default;

  // What the settings in force say now.
  virtual TReaderSettings Settings() const = 0;
  // A packet's conferences have been listed: the path of the packet without its
  // extension is the one to offer next time (the settings' LastPacket).
  virtual void RememberLastPacket(const std::string& packetBase) = 0;

  // Status bar panels 0..2 and the window caption.
  virtual void SetStatusText(int panel, const std::string& text) = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  // The conference grid: row 0 holds the headers, data rows start at 1; the row
  // count includes the header row. The grid only shows: the reader takes a row's
  // conference from the packet's list (ListedConference).
  virtual void SetGridCell(int col, int row, const std::string& text) = 0;
  virtual void SetGridRowCount(int rows) = 0;
  // The selected (double-clicked) row, or -1 when there is none.
  virtual int SelectedGridRow() const = 0;

  // A message box with an OK button.
  virtual void MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon) = 0;
  // A plain message with the application's name as caption.
  virtual void ShowMessage(const std::string& text) = 0;

  // The file chooser for a packet: start folder, default extension ("QWK", added
  // to a typed name without one) and filter in the form "Description|*.qwk"
  // (matched without regard to letter case). The full path, or none when cancelled.
  virtual std::optional<std::string> ChoosePacketFile(const std::string& initialFolder,
                                                      const std::string& defaultExt,
                                                      const std::string& filter) = 0;

  // Lets pending window and socket events run, without waiting.
  virtual void ProcessMessages() = 0;
  // The pager has written "--More--" and waits for its key: the display goes on
  // when the key arrives (LocalServerInput), or ends at CallOffPager. The reader
  // returns right after this call; a window simply goes back to its event loop.
  virtual void PagerWaits() {}

  virtual void FocusTerminal() {}
  // The meter the unzipper shows its progress on, or none.
  virtual TMeterLink* ProgressMeter() { return nullptr; }
  // The reader's menu screen "READMENU.ANS", or none when it is nowhere to be found.
  virtual std::optional<std::filesystem::path> ReaderMenuFile() = 0;
  // Names for message dates from the system's locale.
  virtual TDateNames DateNames() const { return {}; }
  // The reader's R key: answer the message whose index entry names this header
  // block, in the reply editor.
  virtual void ComposeReply(int32_t blockNumber) { (void)blockNumber; }
  // The mail store, or none.
  virtual TReaderStore* Store() { return nullptr; }
};

}  // namespace tovrik
