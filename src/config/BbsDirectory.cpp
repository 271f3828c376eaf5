/*
 * Keeps the list of BBS entries in memory and moves it to and from an INI file. EntryProblem is
 * the common gate: Load drops what it rejects, Put throws its text and Import reports it by line
 * number. Find supplies the case-blind name match that Load, Put and Import use to keep names
 * unique. Put, Remove and Import change memory only, so a change reaches the disk when Save is
 * called.
 */
#include "config/BbsDirectory.h"

#include <stdexcept>

#include "config/AsciiCase.h"
#include "config/IniFile.h"
#include "config/uConfiguration.h"

namespace tovrik {

namespace {

constexpr const char* kDirectory = "Directory";

// Strips a trailing CR as well, so Import can split CRLF text at the LF alone.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Section(size_t index) { return "BBS " + std::to_string(index + 1); }

}  // namespace

const char* ProtocolName(TBbsProtocol protocol) { return protocol == TBbsProtocol::Ssh ? "ssh" : "telnet"; }

std::optional<TBbsProtocol> ProtocolFromName(std::string_view name) {
  if (EqualIgnoringAsciiCase(name, "telnet")) return TBbsProtocol::Telnet;
  if (EqualIgnoringAsciiCase(name, "ssh")) return TBbsProtocol::Ssh;
  return std::nullopt;
}

// The checks run in order and the first failure is returned. Line breaks are refused here because
// the INI store keeps one value per line and throws on them.
std::string EntryProblem(const TBbsEntry& entry) {
  if (Trimmed(entry.Name).empty()) return "The BBS needs a name.";
  if (entry.Name.find_first_of("\r\n") != std::string::npos) return "The name holds a line break.";
  if (!ParseBbsAddress(entry.Address)) return "\"" + entry.Address + "\" is not a host name or address with an optional :port.";
  for (const std::string* field : {&entry.User, &entry.DownloadPath, &entry.MailRunUrl, &entry.QwkId, &entry.MailRunUser})
    if (field->find_first_of("\r\n") != std::string::npos) return "A field holds a line break.";
  return {};
}

TBbsDirectory TBbsDirectory::Load(const std::filesystem::path& file) {
  const TIniFile ini = TIniFile::Open(file.string());
  TBbsDirectory directory;
  const int32_t count = ini.ReadInteger(kDirectory, "Count", 0);
  // A negative count loads nothing and a huge one stops after 100000 passes. A section missing
  // within the count yields an empty name, which EntryProblem rejects.
  for (int32_t i = 0; i < count && i < 100000; ++i) {
    const std::string s = Section(static_cast<size_t>(i));
    TBbsEntry e;
    e.Name = ini.ReadString(s, "Name", "");
    e.Address = ini.ReadString(s, "Address", "");
    // An unknown protocol word becomes Telnet rather than costing the entry.
    e.Protocol = ProtocolFromName(ini.ReadString(s, "Protocol", "telnet")).value_or(TBbsProtocol::Telnet);
    e.User = ini.ReadString(s, "User", "");
    e.Charset = EqualIgnoringAsciiCase(ini.ReadString(s, "Charset", ""), "utf-8") ? TBbsCharset::Utf8 : TBbsCharset::Cp437;
    e.DownloadPath = ini.ReadString(s, "DownloadPath", "");
    e.MailRunUrl = ini.ReadString(s, "MailRunUrl", "");
    e.QwkId = ini.ReadString(s, "QwkId", "");
    e.MailRunUser = ini.ReadString(s, "MailRunUser", "");
    // Of two entries whose names differ only in case, the first is kept.
    if (EntryProblem(e).empty() && !directory.Find(e.Name)) directory.Entries.push_back(std::move(e));
  }
  directory.DefaultName = ini.ReadString(kDirectory, "Default", "");
  directory.LastConnectedName = ini.ReadString(kDirectory, "LastConnected", "");
  return directory;
}

void TBbsDirectory::Save(const std::filesystem::path& file) const {
  // The constructor reads nothing, so the file is rebuilt from this object alone and sections of
  // removed entries do not linger.
  TIniFile ini(file.string());
  ini.WriteInteger(kDirectory, "Count", static_cast<int64_t>(Entries.size()));
  ini.WriteString(kDirectory, "Default", DefaultName);
  ini.WriteString(kDirectory, "LastConnected", LastConnectedName);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TBbsEntry& e = Entries[i];
    const std::string s = Section(i);
    ini.WriteString(s, "Name", e.Name);
    ini.WriteString(s, "Address", e.Address);
    ini.WriteString(s, "Protocol", ProtocolName(e.Protocol));
    ini.WriteString(s, "User", e.User);
    ini.WriteString(s, "Charset", e.Charset == TBbsCharset::Utf8 ? "utf-8" : "cp437");
    ini.WriteString(s, "DownloadPath", e.DownloadPath);
    ini.WriteString(s, "MailRunUrl", e.MailRunUrl);
    ini.WriteString(s, "QwkId", e.QwkId);
    ini.WriteString(s, "MailRunUser", e.MailRunUser);
  }
  ini.UpdateFile();
}

// The pointer goes into Entries and holds only until that vector changes.
const TBbsEntry* TBbsDirectory::Find(std::string_view name) const {
  for (const TBbsEntry& e : Entries)
    if (EqualIgnoringAsciiCase(e.Name, name)) return &e;
  return nullptr;
}

void TBbsDirectory::Put(const TBbsEntry& entry, std::string_view replacing) {
  if (const std::string problem = EntryProblem(entry); !problem.empty()) throw std::invalid_argument(problem);
  const TBbsEntry* same = Find(entry.Name);
  const TBbsEntry* old = replacing.empty() ? nullptr : Find(replacing);
  // Changing just the case of a name passes: renaming "Pit" to "PIT" finds the same entry in both
  // lookups. With no old entry, any match is a clash.
  if (same && same != old) throw std::invalid_argument("There is a BBS named \"" + entry.Name + "\" already.");
  if (!old) {
    Entries.push_back(entry);
    return;
  }
  // A renamed entry keeps being the default and the last connected one.
  if (EqualIgnoringAsciiCase(DefaultName, old->Name)) DefaultName = entry.Name;
  // Both comparisons need the old name, so they come before the assignment below overwrites it.
  if (EqualIgnoringAsciiCase(LastConnectedName, old->Name)) LastConnectedName = entry.Name;
  Entries[static_cast<size_t>(old - Entries.data())] = entry;
}

bool TBbsDirectory::Remove(std::string_view name) {
  const TBbsEntry* e = Find(name);
  if (!e) return false;
  // These read e->Name and so must come before the erase.
  if (EqualIgnoringAsciiCase(DefaultName, e->Name)) DefaultName.clear();
  if (EqualIgnoringAsciiCase(LastConnectedName, e->Name)) LastConnectedName.clear();
  Entries.erase(Entries.begin() + (e - Entries.data()));
  return true;
}

TBbsImport TBbsDirectory::Import(std::string_view text) {
  TBbsImport result;
  int number = 0;
  // After the last line, end + 1 carries start past the size and ends the loop. Text ending in a
  // line feed gives one more empty line, skipped below.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank and comment lines are skipped, so reported numbers match the text.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    // The line is trimmed, so a word follows this blank: "The Pit pit:2323" splits at offset 7
    // into "The Pit" and "pit:2323".
    const size_t blank = line.find_last_of(" \t");
    const auto problem = [&](const std::string& why) {
      result.Problems.push_back("line " + std::to_string(number) + ": " + why);
    };
    if (blank == std::string_view::npos) {
      problem("a name and an address are needed");
      continue;
    }
    TBbsEntry e;
    e.Name = std::string(Trimmed(line.substr(0, blank)));
    e.Address = std::string(line.substr(blank + 1));
    if (Find(e.Name)) {
      problem("\"" + e.Name + "\" is in the directory already");
      continue;
    }
    if (const std::string why = EntryProblem(e); !why.empty()) {
      problem(why);
      continue;
    }
    Entries.push_back(std::move(e));
    ++result.Added;
  }
  return result;
}

std::filesystem::path BbsDirectoryFile(const std::string& configFolder) {
  return std::filesystem::path(configFolder) / kBbsDirectoryFileName;
}

}  // namespace tovrik
