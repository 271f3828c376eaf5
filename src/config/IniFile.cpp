/*
 * Holds an INI file as its raw lines, each with its own line end, and parses a line anew at each
 * lookup, so comments, blank lines and spelling survive a rewrite. Open fills the lines; reads go
 * through FindSection and then FindKey, both taking the first match without regard to ASCII case.
 * Writes change the lines in memory, and UpdateFile puts them on disk by way of a temporary file
 * and a rename.
 */
#include "config/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/AsciiCase.h"

namespace tovrik {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// What a line is, seen by the reader. The first line may start with a UTF-8 byte
// order mark, which is not part of its content.
enum class TLineKind { Other, Section, Key };

// Name is a view into the parsed text, so it is good only while that text is unchanged.
struct TParsedLine {
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;  // section or key name
  size_t ValueStart = 0;  // for keys: offset of the first character after "="
};

TParsedLine ParseLine(std::string_view text, bool first) {
  TParsedLine parsed;
  size_t offset = 0;
  // The mark is skipped, but offsets still count from the start of the raw text, so ValueStart can
  // index the stored line.
  if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) offset = kUtf8Bom.size();
  size_t start = text.find_first_not_of(kBlanks, offset);
  if (start == std::string_view::npos) return parsed;
  char c = text[start];
  if (c == ';' || c == '#') return parsed;
  if (c == '[') {
    size_t close = text.find(']', start);
    // A header without "]" is Other, so it does not end the section before it.
    if (close == std::string_view::npos) return parsed;
    parsed.Kind = TLineKind::Section;
    parsed.Name = Trim(text.substr(start + 1, close - start - 1));
    return parsed;
  }
  // Only the first "=" splits: "a=b=c" is key "a" with value "b=c".
  size_t eq = text.find('=', start);
  if (eq == std::string_view::npos) return parsed;
  parsed.Kind = TLineKind::Key;
  parsed.Name = Trim(text.substr(start, eq - start));
  parsed.ValueStart = eq + 1;
  return parsed;
}

// A break inside a value would split into extra lines at the next load: "1\n[X]" would come back
// as the value "1" and a new section.
void CheckSingleLine(std::string_view what, std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw EIniFileError(std::string(what) + " holds a line break and cannot be stored");
}

std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace

// Takes an optional sign, then decimal or 0x hexadecimal digits: "-0x10" is -16. On false, value
// is left as it was.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  // The magnitude, held back from overflow: anything past 2^63 is out of range anyway.
  uint64_t magnitude = 0;
  constexpr uint64_t cap = uint64_t(1) << 63;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return false;
    magnitude = magnitude * unsigned(base) + digit;
    if (magnitude > cap) return false;
  }
  if (!negative && magnitude == cap) return false;
  // Negated while unsigned, as the magnitude 2^63 has no positive int64_t to negate.
  int64_t result = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  if (result < min || result > max) return false;
  value = result;
  return true;
}

TIniFile::TIniFile(std::string fileName) : FileName_(std::move(fileName)) {}

TIniFile TIniFile::Open(const std::string& fileName) {
  TIniFile ini(fileName);
  std::error_code ec;
  // A missing file is not an error: the empty store keeps the name, so UpdateFile can create it.
  if (!fs::exists(fileName, ec)) return ini;
  errno = 0;
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) throw EIniFileError("Cannot open \"" + fileName + "\": " + ErrnoText(errno));
  std::string text;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f);
  // Saved before fclose, which may change errno.
  int err = errno;
  std::fclose(f);
  if (failed) throw EIniFileError("Cannot read \"" + fileName + "\": " + ErrnoText(err));
  ini.SetText(text);
  return ini;
}

// Each line keeps the end it had, and a last line without one keeps an empty End, so Text gives
// the same bytes back. "a=1\r\nb=2" becomes "a=1" with CRLF and "b=2" with nothing.
void TIniFile::SetText(std::string_view text) {
  Lines_.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    TLine line;
    if (nl == std::string_view::npos) {
      line.Text = text;
      text = {};
    } else {
      size_t end = nl;
      line.End = "\n";
      if (end > 0 && text[end - 1] == '\r') {
        --end;
        line.End = "\r\n";
      }
      line.Text = text.substr(0, end);
      text.remove_prefix(nl + 1);
    }
    Lines_.push_back(std::move(line));
  }
}

std::string TIniFile::Text() const {
  std::string text;
  for (const TLine& line : Lines_) text += line.Text + line.End;
  return text;
}

size_t TIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < Lines_.size(); ++i) {
    TParsedLine p = ParseLine(Lines_[i].Text, i == 0);
    if (p.Kind == TLineKind::Section && EqualIgnoringAsciiCase(p.Name, section)) return i;
  }
  return std::string::npos;
}

bool TIniFile::FindKey(size_t sectionLine, std::string_view key, TKeyRef& ref) const {
  for (size_t i = sectionLine + 1; i < Lines_.size(); ++i) {
    TParsedLine p = ParseLine(Lines_[i].Text, false);
    // The next header ends the search, so keys under a repeated header of the same name are not
    // found.
    if (p.Kind == TLineKind::Section) break;
    if (p.Kind == TLineKind::Key && EqualIgnoringAsciiCase(p.Name, key)) {
      ref = {i, p.ValueStart};
      return true;
    }
  }
  return false;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  size_t s = FindSection(section);
  TKeyRef ref;
  return s != std::string::npos && FindKey(s, key, ref);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& fallback) const {
  size_t s = FindSection(section);
  TKeyRef ref;
  // The fallback is for a missing section or key; a key with an empty value returns the empty
  // string.
  if (s == std::string::npos || !FindKey(s, key, ref)) return fallback;
  return std::string(Trim(std::string_view(Lines_[ref.Line].Text).substr(ref.ValueStart)));
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  int64_t value;
  // The empty fallback makes a missing key fail to parse, so missing, empty, malformed and
  // out-of-range values all give the caller's fallback.
  if (!ParseInteger(ReadString(section, key, {}), INT32_MIN, INT32_MAX, value)) return fallback;
  return static_cast<int32_t>(value);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any nonzero number is true; a word such as "true" does not parse and gives the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// The first line end found sets the style, so lines added to a CRLF file get CRLF too.
std::string TIniFile::NewLineEnd() const {
  for (const TLine& line : Lines_)
    if (!line.End.empty()) return line.End;
  return "\n";
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckSingleLine("The section name", section);
  CheckSingleLine("The key name", key);
  CheckSingleLine("The value of " + std::string(key), value);
  const std::string end = NewLineEnd();
  const std::string entry = std::string(key) + "=" + std::string(value);

  size_t s = FindSection(section);
  if (s == std::string::npos) {
    if (!Lines_.empty()) {
      // Without this the new header would be glued to an unfinished last line. Adding y=2 under B
      // to "[A]\nx=1" gives "[A]\nx=1\n\n[B]\ny=2\n".
      if (Lines_.back().End.empty()) Lines_.back().End = end;
      if (!Trim(Lines_.back().Text).empty()) Lines_.push_back({"", end});
    }
    Lines_.push_back({"[" + std::string(section) + "]", end});
    Lines_.push_back({entry, end});
    return;
  }
  TKeyRef ref;
  if (FindKey(s, key, ref)) {
    std::string& text = Lines_[ref.Line].Text;
    // Keep the key's own spelling and any blanks the user put after "=".
    size_t valueStart = text.find_first_not_of(kBlanks, ref.ValueStart);
    if (valueStart == std::string::npos) valueStart = text.size();
    text = text.substr(0, valueStart) + std::string(value);
    return;
  }
  // A new key goes after the section's last key (or its header), so that comments
  // and blank lines ahead of the next section stay where they are.
  size_t insertAfter = s;
  for (size_t i = s + 1; i < Lines_.size(); ++i) {
    TParsedLine p = ParseLine(Lines_[i].Text, false);
    if (p.Kind == TLineKind::Section) break;
    if (p.Kind == TLineKind::Key) insertAfter = i;
  }
  if (Lines_[insertAfter].End.empty()) Lines_[insertAfter].End = end;
  Lines_.insert(Lines_.begin() + static_cast<std::ptrdiff_t>(insertAfter + 1), TLine{entry, end});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() const {
  if (FileName_.empty()) throw EIniFileError("No file name to write the settings to");
  std::error_code ec;
  fs::path target = FileName_;
  // Write through a symbolic link to the file it names, keeping the link.
  if (fs::is_symlink(target, ec)) {
    // Renaming onto the link itself would replace it with a plain file.
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (target.has_parent_path() && !fs::exists(target.parent_path(), ec)) {
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      throw EIniFileError("Cannot create the folder \"" + target.parent_path().string() +
                          "\": " + ec.message());
  }

  // Placed in the target's own folder, so the rename need not cross file systems and swaps the
  // file in one step.
  const std::string temp = target.string() + ".new";
  const std::string text = Text();
  errno = 0;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw EIniFileError("Cannot write \"" + FileName_ + "\": " + ErrnoText(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  // Buffered bytes may be written only at the close, so a full disk can show up here. An earlier
  // write error keeps its own code.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    // The rename brings in the temporary file's permissions, so the old file's are copied first.
    // With no old file there is nothing to copy; a failed copy does not stop the save, since the
    // rename sets ec anew.
    auto perms = fs::status(target, ec).permissions();
    if (!ec && perms != fs::perms::unknown) fs::permissions(temp, perms, ec);
    fs::rename(temp, target, ec);
    if (ec) {
      ok = false;
      err = ec.value();
    }
  }
  // On failure the temporary file is removed and the target keeps its former content.
  if (!ok) {
    fs::remove(temp, ec);
    throw EIniFileError("Cannot write \"" + FileName_ + "\": " + ErrnoText(err));
  }
}

}  // namespace tovrik
