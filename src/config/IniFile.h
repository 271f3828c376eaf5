// A small INI store: "[Section]" headers and "key=value" lines.
//
// The file is kept as a list of its lines, so that writing a key changes only that
// key's value and leaves comments, blank lines, unknown keys and other sections
// exactly as they were. Both LF and CR LF line ends are read; each line keeps its
// own end, and lines added later take the end style of the file's first line (LF
// for a new file). Section and key names match without regard to ASCII case; the
// first section or key of a name wins, as it does for readers on other systems.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// Reading or writing an INI file failed; what() is the text shown to the user.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // An empty store bound to FileName; nothing is read.
  explicit TIniFile(std::string FileName = {});

  // Reads FileName when it exists (a missing file gives an empty store).
  // Throws EIniFileError when the file exists but cannot be read.
  static TIniFile Open(const std::string& FileName);

  const std::string& FileName() const { return FileName_; }

  void SetText(std::string_view Text);
  std::string Text() const;

  bool ValueExists(std::string_view Section, std::string_view Key) const;
  // The value after "=", without the blanks around it; quotes are kept as written.
  std::string ReadString(std::string_view Section, std::string_view Key,
                         const std::string& Default) const;
  // Decimal, or hexadecimal with "0x"/"0X"; anything else (or out of the 32-bit
  // range) gives Default.
  int32_t ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const;
  // True for a non-zero integer; a value that is not a number gives Default.
  bool ReadBool(std::string_view Section, std::string_view Key, bool Default) const;

  // Sets the value in place, or adds the key at the end of its section, or adds the
  // section at the end of the file. Throws EIniFileError for a value or name that
  // holds a line break (it would split into lines of its own).
  void WriteString(std::string_view Section, std::string_view Key, std::string_view Value);
  void WriteInteger(std::string_view Section, std::string_view Key, int64_t Value);
  void WriteBool(std::string_view Section, std::string_view Key, bool Value);

  // Writes the store to FileName through a temporary file beside it, so that a
  // failed write never leaves half a file. Creates missing parent folders.
  // Throws EIniFileError on failure.
  void UpdateFile() const;

 private:
  struct TLine {
    std::string Text;  // without its line end
    std::string End;   // "\n", "\r\n" or "" for a last line without one
  };
  struct TKeyRef {
    size_t Line;
    size_t ValueStart;  // offset of the value in the line's text
  };

  // Index of the section's header line, or npos.
  size_t FindSection(std::string_view Section) const;
  // The key inside the section that starts after header line SectionLine.
  bool FindKey(size_t SectionLine, std::string_view Key, TKeyRef& Ref) const;
  std::string NewLineEnd() const;

  std::string FileName_;
  std::vector<TLine> Lines_;
};

// Parses a whole integer in decimal or "0x" hexadecimal, with an optional sign and
// blanks around it. False when Text is not such a number or leaves [Min, Max].
bool ParseInteger(std::string_view Text, int64_t Min, int64_t Max, int64_t& Value);

}  // namespace tovrik
