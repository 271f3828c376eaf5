/*
 * Holds the user's settings, moves them to and from an INI file, chooses the folder of that file,
 * and splits a BBS address into host and port. ProgramFolder feeds ResolveProgramFolder, and
 * SetDefaults keeps the result in ConfigFolder, where SaveConfiguration later writes;
 * LoadConfiguration sets ConfigFolder from its own argument. One of the two must therefore run
 * before a save, which refuses a blank folder. An unset folder setting loads as "/" and goes back
 * to the file as empty text. Load and save turn exceptions into a message and a false result.
 */
#include "config/uConfiguration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "config/IniFile.h"

namespace tovrik {

namespace {

namespace fs = std::filesystem;

// An empty folder stays empty: adding the slash would turn "no folder" into the root folder.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The stored form of a path: at most 255 characters, ending in "/" unless the cut
// already took all 255.
std::string LoadedPath(const std::string& value) {
  // An empty value becomes "/", which IsUnsetFolder recognises later. A path of 255 characters
  // without a final slash grows to 256 and is cut straight back, so it stays without one.
  std::string path = CutToShortString(value);
  if (path.empty() || path.back() != '/') path = CutToShortString(path + "/");
  return path;
}

// The first character of Text (a whole UTF-8 sequence).
std::string FirstCharacter(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 sequence, so a two-byte letter gives n = 2. Empty
  // text gives an empty result, since substr accepts position 0 there.
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(0, n);
}

}  // namespace

std::string CutToShortString(std::string_view text) {
  size_t chars = 0;
  // Counts characters, not bytes, so the result can be longer than 255 bytes. The comparison uses
  // the count before the increment: the lead byte of the 256th character finds chars at 255 and
  // the cut falls just before it, while text of exactly 255 characters passes whole.
  for (size_t i = 0; i < text.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && chars++ == kShortStringLength) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

bool IsUnsetFolder(std::string_view path) {
  // The normalising works on the text alone, without touching the disk: "/a/.." counts as the
  // root, but a symbolic link to the root does not.
  return path.empty() || fs::path(path).lexically_normal() == fs::path("/");
}

namespace {

// The stored form of a folder setting: as set, or empty when it names no folder.
std::string SavedFolder(const std::string& path) { return IsUnsetFolder(path) ? std::string() : CutToShortString(path); }

}  // namespace

void TConfiguration::Message(const std::string& text) const {
  if (OnMessage) OnMessage(text);
}

void TConfiguration::SetDefaults() { SetDefaults(ProgramFolder()); }

void TConfiguration::SetDefaults(const std::string& programFolder) {
  UserHandle = "New User";
  UserRealName = "New User";
  DownloadPath.clear();
  WorkPath.clear();
  ViewAttr = false;
  ClearWork = false;
  QuoteReplies = false;
  ComPort = 0;
  BaudRate = 57600;
  Bits = 8;
  Parity = "N";
  StopBits = 1;
  BbsHost.clear();
  // With an empty programFolder this stays empty, and SaveConfiguration then reports a blank path
  // instead of writing to the root.
  ConfigFolder = WithSeparator(programFolder);
}

bool TConfiguration::LoadConfiguration(const std::string& folder) {
  std::error_code ec;
  // The error_code form does not throw on a file system error; a file that cannot be looked up
  // counts as missing, with no message.
  if (!fs::exists(WithSeparator(folder) + kConfigFileName, ec)) return false;
  try {
    // Set before anything is read, so after a failed load a save still goes to this folder.
    ConfigFolder = WithSeparator(folder);
    TIniFile ini = TIniFile::Open(ConfigFolder + kConfigFileName);
    DownloadPath = LoadedPath(ini.ReadString("Paths", "DownloadPath", ""));
    WorkPath = LoadedPath(ini.ReadString("Paths", "WorkPath", ""));
    UserHandle = ini.ReadString("User", "UserHandle", "");
    UserRealName = ini.ReadString("User", "UserRealName", "");
    ViewAttr = ini.ReadBool("Reading", "ViewAttr", false);
    ClearWork = ini.ReadBool("Reading", "ClearWork", false);
    QuoteReplies = ini.ReadBool("Reading", "QuoteReplies", false);
    ComPort = ini.ReadInteger("Modem", "ComPort", 0);
    BaudRate = static_cast<uint16_t>(ini.ReadInteger("Modem", "BaudRate", 0));
    Bits = static_cast<uint8_t>(ini.ReadInteger("Modem", "Bits", 0));
    std::string parity = ini.ReadString("Modem", "Parity", "");
    // Caught below and shown as a message. By then the fields above are already replaced, while
    // Parity, StopBits and those after them keep their previous values.
    if (parity.empty()) throw EIniFileError("The Parity setting in section [Modem] is missing or empty");
    Parity = FirstCharacter(parity);
    StopBits = static_cast<uint8_t>(ini.ReadInteger("Modem", "StopBits", 0));
    BbsHost = ini.ReadString("Modem", "BbsHost", "");
    LastPacket = ini.ReadString("Misc", "LastPacket", "");
    QuoteChar = ini.ReadString("Misc", "QuoteChar", ">");
    return true;
  } catch (const std::exception& e) {
    Message(std::string("Exception: ") + e.what());
    return false;
  }
}

bool TConfiguration::SaveConfiguration() {
  if (ConfigFolder.empty()) {
    Message("Configuration path is blank, cannot save!");
    return false;
  }
  try {
    // ConfigFolder is a public field, so a caller may have set it without the final slash.
    TIniFile ini = TIniFile::Open(WithSeparator(ConfigFolder) + kConfigFileName);
    ini.WriteString("Paths", "DownloadPath", SavedFolder(DownloadPath));
    ini.WriteString("Paths", "WorkPath", SavedFolder(WorkPath));
    ini.WriteString("User", "UserHandle", UserHandle);
    ini.WriteString("User", "UserRealName", UserRealName);
    ini.WriteBool("Reading", "ViewAttr", ViewAttr);
    ini.WriteBool("Reading", "ClearWork", ClearWork);
    // Written once it has been turned on: files of earlier versions stay as they were.
    if (QuoteReplies || ini.ValueExists("Reading", "QuoteReplies")) {
      // Once the key exists, false must be written too, or an option turned off would come back as
      // true at the next load.
      ini.WriteBool("Reading", "QuoteReplies", QuoteReplies);
    }
    ini.WriteInteger("Modem", "ComPort", ComPort);
    ini.WriteInteger("Modem", "BaudRate", BaudRate);
    ini.WriteInteger("Modem", "Bits", Bits);
    ini.WriteString("Modem", "Parity", Parity);
    ini.WriteInteger("Modem", "StopBits", StopBits);
    ini.WriteString("Modem", "BbsHost", BbsHost);
    ini.WriteString("Misc", "LastPacket", LastPacket);
    ini.WriteString("Misc", "QuoteChar", QuoteChar);
    ini.UpdateFile();
    return true;
  } catch (const std::exception& e) {
    Message(std::string("Exception: ") + e.what());
    return false;
  }
}

namespace {

// True when SaveConfiguration can write that settings file: the file itself when
// it exists (through a symbolic link, the file it names), and its folder, where
// the new text is written before it replaces the old.
bool CanWriteSettings(const fs::path& file) {
  std::error_code ec;
  fs::path target = file;
  // The checks below must apply to the file the link names and to that file's folder, not to the
  // folder holding the link. If resolving fails, the link's own path is tested.
  if (fs::is_symlink(file, ec)) {
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
  // A missing file passes here, leaving the decision to its folder. AT_EACCESS tests with the
  // effective user and group, the ones that count when the file is opened.
  if (fs::exists(target, ec) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Creating or replacing an entry in a folder needs both write and search permission on it.
  return fs::is_directory(folder, ec) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// An installed program lives in a bin/ folder with its shared files in
// ../share/tovrik.
bool IsInstalledProgram(const fs::path& exeFolder) {
  std::error_code ec;
  // A path with a final slash, such as "/usr/bin/", has an empty filename; its parent path is then
  // the bin folder itself.
  const fs::path bin = exeFolder.filename().empty() ? exeFolder.parent_path() : exeFolder;
  return bin.filename() == "bin" && fs::is_directory(bin / ".." / "share" / "tovrik", ec);
}

}  // namespace

// Tries the folder beside the program first, then the user's configuration folder, and falls back
// to the program's folder when the environment names none. This can write to disk, as it may
// create the user's folder and copy the settings there.
std::string ResolveProgramFolder(const fs::path& exeFolder, const char* xdgConfigHome,
                                 const char* home) {
  const std::string folder = WithSeparator(exeFolder.string());
  if (folder.empty()) return folder;
  const fs::path beside = folder + kConfigFileName;
  std::error_code ec;
  if (!IsInstalledProgram(exeFolder) && fs::exists(beside, ec) && CanWriteSettings(beside)) return folder;

  // Only an absolute XDG_CONFIG_HOME counts; otherwise ~/.config.
  std::string config;
  if (xdgConfigHome && xdgConfigHome[0] == '/')
    config = WithSeparator(xdgConfigHome) + "tovrik/";
  else if (home && home[0] != '\0')
    config = WithSeparator(home) + ".config/tovrik/";
  if (config.empty()) return folder;

  // The settings there start from those beside the program.
  const fs::path settings = config + kConfigFileName;
  // The copy is made only while the user's folder has no settings, so later changes there are not
  // overwritten by the file beside the program.
  if (fs::exists(beside, ec) && !fs::exists(settings, ec)) {
    fs::create_directories(config, ec);
    if (!ec) fs::copy_file(beside, settings, ec);
    // The copy takes over the permissions of its source, so a read-only original would give
    // settings that cannot be saved. Owner read and write are added to whatever is there.
    if (!ec) fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    // Nowhere to write: the settings beside the program at least load.
    if (ec && ::faccessat(AT_FDCWD, beside.c_str(), R_OK, AT_EACCESS) == 0) return folder;
  }
  // The folder may not exist yet: it is created above only when there is a file to copy.
  return config;
}

std::string ProgramFolder() {
  std::error_code ec;
  // On Linux this link names the running executable, whatever the working directory. If it cannot
  // be read, the current folder stands in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path folder = ec ? fs::current_path(ec) : exe.parent_path();
  return ResolveProgramFolder(folder, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::optional<TBbsAddress> ParseBbsAddress(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  // Trims blanks at both ends, so " host:2323 " is handled as "host:2323". The text is not empty
  // after this, which the access to text[0] below relies on.
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);

  TBbsAddress address;
  std::string_view host = text, port;
  if (text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are dropped from the host. "[]" gives an empty host, which the check after both
    // branches refuses.
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      // A colon with nothing after it is refused here and in the branch below; the default port
      // applies only when there is no colon for a port.
      if (port.empty()) return std::nullopt;
    }
  } else {
    size_t colon = text.rfind(':');
    // More than one colon without brackets is a bare IPv6 address.
    if (colon != std::string_view::npos && text.find(':') == colon) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  // A slash or "@" shows that a URL or a login was typed instead of a plain host.
  if (host.empty() || host.find_first_of(" \t/\\@") != std::string_view::npos) return std::nullopt;
  if (!port.empty()) {
    // Digits only, so that a sign or a blank, as in "host:+23" or "host: 23", is refused before
    // ParseInteger checks the range.
    for (char c : port)
      if (c < '0' || c > '9') return std::nullopt;
    int64_t value;
    if (!ParseInteger(port, 1, 65535, value)) return std::nullopt;
    address.Port = static_cast<uint16_t>(value);
  }
  address.Host = std::string(host);
  return address;
}

}  // namespace tovrik
