// The user's settings and their file "selvo.ini" in the program's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

inline constexpr const char* kConfigFileName = "selvo.ini";
// Paths stored in the settings hold at most this many characters.
inline constexpr size_t kShortStringLength = 255;
// The From field of a reply holds this many characters of the handle.
inline constexpr size_t kReplyHandleLength = 25;

class TConfiguration {
 public:
  std::string UserHandle;
  std::string UserRealName;
  std::string DownloadPath;  // at most 255 characters; ends in "/" after a load
  std::string WorkPath;      // at most 255 characters; ends in "/" after a load
  bool ViewAttr = false;
  bool ClearWork = false;
  int32_t ComPort = 0;
  uint16_t BaudRate = 0;
  uint8_t Bits = 0;
  std::string Parity;  // one character
  uint8_t StopBits = 0;
  std::string LastPacket;
  std::string QuoteChar;
  // A reply starts with the answered text quoted (" XY> " before each line).
  bool QuoteReplies = false;
  // The BBS to dial: a host name or address, optionally with ":port".
  std::string BbsHost;
  // The folder of the settings file, ending in "/"; not stored.
  std::string ConfigFolder;

  // Shows a message to the user (save and load failures). Unset: messages are dropped.
  std::function<void(const std::string&)> OnMessage;

  // The defaults; ConfigFolder becomes ProgramFolder (by default the program's
  // folder). LastPacket and QuoteChar keep their values.
  void SetDefaults();
  void SetDefaults(const std::string& ProgramFolder);

  // Loads Folder + "selvo.ini". False without a message when the file is missing;
  // false after the message "Exception: " + error text when it cannot be read or
  // has no Parity. The object may then be partly filled.
  bool LoadConfiguration(const std::string& Folder);

  // Writes every setting into ConfigFolder + "selvo.ini", keeping the file's other
  // content. False after a message when ConfigFolder is blank or the write fails.
  bool SaveConfiguration();

 private:
  void Message(const std::string& Text) const;
};

// Cuts Text to its first 255 characters (UTF-8 sequences are not split).
std::string CutToShortString(std::string_view Text);

// True for a folder setting that names no folder of its own: empty, or the root
// folder, which is what an empty setting loads as ("/", "//", "/."). The folder
// then used is the user's own (the download folder, the data folder for packets);
// such a setting is shown and saved empty.
bool IsUnsetFolder(std::string_view Path);

// "The program's folder", ending in "/", where "selvo.ini" lives: the folder of
// the running program when a settings file is there already and can be written
// (a portable install); else, and always for an installed program (one in a bin/
// folder with its shared files in ../share/tovrik), $XDG_CONFIG_HOME/tovrik/ (by
// default ~/.config/tovrik/), which the first save creates, whether or not the
// program's folder could be written. A file beside the program is copied there
// first when that folder has none, so its settings carry over.
std::string ProgramFolder();
// The same rule for a given program folder and environment (null = unset).
std::string ResolveProgramFolder(const std::filesystem::path& ExeFolder,
                                 const char* XdgConfigHome, const char* Home);

// A BBS address split into host and port.
inline constexpr uint16_t kDefaultTelnetPort = 23;
struct TBbsAddress {
  std::string Host;
  uint16_t Port = kDefaultTelnetPort;
};
// "host", "host:port", "[v6 address]" or "[v6 address]:port"; nothing for a blank
// host, blanks inside, or a port outside 1..65535.
std::optional<TBbsAddress> ParseBbsAddress(std::string_view Text);

}  // namespace tovrik
