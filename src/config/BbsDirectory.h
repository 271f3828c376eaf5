// The dialing directory: the BBSes the user calls, kept in "bbs.ini" beside the
// settings. Each BBS is a section "[BBS n]" (n from 1) with its fields; the
// section "[Directory]" holds the count, the default BBS and the last one
// connected. The file is the program's own: a save writes it anew, atomically,
// through the INI store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

inline constexpr const char* kBbsDirectoryFileName = "bbs.ini";

enum class TBbsProtocol { Telnet, Ssh };
enum class TBbsCharset { Cp437, Utf8 };

struct TBbsEntry {
  std::string Name;     // unique in the directory, ignoring letter case
  std::string Address;  // host[:port], "[v6]:port"; the protocol's port when left out
  TBbsProtocol Protocol = TBbsProtocol::Telnet;
  std::string User;  // the SSH login; empty: the system's user name
  TBbsCharset Charset = TBbsCharset::Cp437;
  std::string DownloadPath;  // empty: the global Download Directory
  // The mail run without a terminal session.
  std::string MailRunUrl;
  std::string QwkId;
  std::string MailRunUser;

  bool operator==(const TBbsEntry&) const = default;
};

// What is wrong with an entry ("" when nothing): no name, an address that does
// not parse.
std::string EntryProblem(const TBbsEntry& entry);

// "telnet" / "ssh", and back (none for another word).
const char* ProtocolName(TBbsProtocol protocol);
std::optional<TBbsProtocol> ProtocolFromName(std::string_view name);

struct TBbsImport {
  int Added = 0;
  // "line N: why" for each line not taken.
  std::vector<std::string> Problems;
};

class TBbsDirectory {
 public:
  std::vector<TBbsEntry> Entries;
  std::string DefaultName;        // the BBS Dial calls; empty: the BbsHost setting
  std::string LastConnectedName;  // remembered for the next time the dialog opens

  // Reads the file; a missing file gives an empty directory. Raises EIniFileError
  // when it exists but cannot be read. Entries that are not sound are skipped.
  static TBbsDirectory Load(const std::filesystem::path& file);
  // Raises EIniFileError when the file cannot be written; the old one stays then.
  void Save(const std::filesystem::path& file) const;

  // The entry of that name (ignoring letter case), none when there is none.
  const TBbsEntry* Find(std::string_view name) const;
  // The entry Dial calls: the default one when it is there, else none.
  const TBbsEntry* DialEntry() const { return DefaultName.empty() ? nullptr : Find(DefaultName); }

  // Adds an entry, or replaces the one named `replacing` (its old name). Raises
  // std::invalid_argument with the problem for an entry that is not sound or
  // whose name another entry has.
  void Put(const TBbsEntry& entry, std::string_view replacing = {});
  // Removes the entry of that name; the default and the last connected names
  // that named it are cleared.
  bool Remove(std::string_view name);

  // A plain list, one BBS a line: "NAME HOST[:PORT]" (the address is the last
  // word; a name may hold blanks); blank lines and lines starting with "#" are
  // skipped, as are names already in the directory. Telnet entries.
  TBbsImport Import(std::string_view text);
};

// The directory's file in a settings folder.
std::filesystem::path BbsDirectoryFile(const std::string& configFolder);

}  // namespace tovrik
