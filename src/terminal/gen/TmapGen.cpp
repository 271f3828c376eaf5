// Build-time generator of the terminal's "TMAP" map resources.
//
//   tovrik_tmapgen OUT.cpp (charset|keymap NAME TABLE.txt)...
//
// Reads the readable tables under resources/terminal/, encodes each as a TMAP
// container (magic, little-endian record count, records, magic) and writes a C++
// source that embeds the bytes and lists them by resource name. The table syntax
// is described at the top of each table file. Any malformed line stops the build
// with its file and line number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": " << what << "\n";
  std::exit(1);
}

std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail(path, "cannot be read");
  std::vector<std::vector<std::string>> lines;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.empty() || fields[0][0] == '#') continue;
    fields.push_back(path + ":" + std::to_string(number));  // last field: location
    lines.push_back(std::move(fields));
  }
  return lines;
}

int ParseNumber(const std::string& text, const std::string& where, int low, int high) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v < low || v > high)
    Fail(where, "\"" + text + "\" is not a number in " + std::to_string(low) + ".." +
                    std::to_string(high));
  return static_cast<int>(v);
}

// A field with at most one {START} counter, expanded for pair number i.
std::string Expand(const std::string& field, int i, const std::string& where) {
  size_t open = field.find('{');
  if (open == std::string::npos) return field;
  size_t close = field.find('}', open);
  if (close == std::string::npos) Fail(where, "unclosed { in " + field);
  std::string start = field.substr(open + 1, close - open - 1);
  std::string rest = field.substr(close + 1);
  if (rest.find('{') != std::string::npos) Fail(where, "more than one counter in " + field);
  std::string value;
  if (start.size() > 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
    int digits = static_cast<int>(start.size()) - 2;
    int v = ParseNumber(start, where, 0, 0xFFFF) + i;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    value = buf;
  } else if (!start.empty() && start.find_first_not_of("0123456789") == std::string::npos) {
    value = std::to_string(ParseNumber(start, where, 0, 1000000) + i);
  } else if (start.size() == 1) {
    int c = static_cast<unsigned char>(start[0]) + i;
    if (c > 126) Fail(where, "character counter runs past \"~\" in " + field);
    value = std::string(1, static_cast<char>(c));
  } else {
    Fail(where, "bad counter {" + start + "}");
  }
  return field.substr(0, open) + value + rest;
}

void PutString(std::string& out, const std::string& s, const std::string& where) {
  if (s.size() > 63) Fail(where, "\"" + s + "\" is longer than 63 characters");
  out += static_cast<char>(s.size());
  out += s;
}

std::string Container(uint32_t count, const std::string& records) {
  std::string out = "TMAP";
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((count >> shift) & 0xFF);
  return out + records + "TMAP";
}

struct TCharRecord {
  std::string Set, Font;
  int Char, Glyph;
};

std::string BuildCharSet(const std::string& path) {
  std::vector<TCharRecord> records;
  for (const auto& f : ReadTable(path)) {
    const std::string& where = f.back();
    size_t n = f.size() - 1;
    if (f[0] == "copy") {
      if (n != 3) Fail(where, "copy takes FROM and TO");
      std::vector<TCharRecord> copies;
      for (const auto& r : records)
        if (r.Set == f[1]) copies.push_back({f[2], r.Font, r.Char, r.Glyph});
      if (copies.empty()) Fail(where, "set " + f[1] + " has no entries yet");
      records.insert(records.end(), copies.begin(), copies.end());
      continue;
    }
    if (n < 5) Fail(where, "expected SET FIRST LAST FONT GLYPHS");
    int first = ParseNumber(f[1], where, 0, 255);
    int last = ParseNumber(f[2], where, first, 255);
    int count = last - first + 1;
    size_t glyphs = n - 4;
    if (glyphs != 1 && glyphs != static_cast<size_t>(count))
      Fail(where, "give =, one start glyph or " + std::to_string(count) + " glyphs");
    for (int i = 0; i < count; ++i) {
      int glyph;
      if (glyphs > 1)
        glyph = ParseNumber(f[4 + i], where, 0, 255);
      else if (f[4] == "=")
        glyph = first + i;
      else
        glyph = ParseNumber(f[4], where, 0, 255 - (count - 1)) + i;
      records.push_back({f[0], f[3], first + i, glyph});
    }
  }
  std::string bytes;
  for (const auto& r : records) {
    PutString(bytes, r.Set, path);
    PutString(bytes, r.Font, path);
    bytes += static_cast<char>(r.Char);
    bytes += static_cast<char>(r.Glyph);
  }
  return Container(static_cast<uint32_t>(records.size()), bytes);
}

std::string BuildKeyMap(const std::string& path) {
  std::string bytes;
  std::map<std::string, std::string> seen;
  uint32_t count = 0;
  for (const auto& f : ReadTable(path)) {
    const std::string& where = f.back();
    size_t n = f.size() - 1;
    if (n != 2 && n != 3) Fail(where, "expected KEY VALUE [COUNT]");
    int repeat = n == 3 ? ParseNumber(f[2], where, 1, 256) : 1;
    for (int i = 0; i < repeat; ++i) {
      std::string key = Expand(f[0], i, where);
      std::string value = Expand(f[1], i, where);
      if (!seen.emplace(key, where).second) Fail(where, "key " + key + " given twice");
      PutString(bytes, key, where);
      PutString(bytes, value, where);
      ++count;
    }
  }
  return Container(count, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 3 != 0) {
    std::cerr << "usage: tovrik_tmapgen OUT.cpp (charset|keymap NAME TABLE)...\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated by tovrik_tmapgen from resources/terminal/; do not edit.\n"
      << "#include \"terminal/TerminalResources.h\"\n\nnamespace tovrik {\nnamespace {\n";
  std::vector<std::pair<std::string, size_t>> names;
  for (int a = 2; a < argc; a += 3) {
    std::string kind = argv[a], name = argv[a + 1], table = argv[a + 2];
    std::string bytes;
    if (kind == "charset")
      bytes = BuildCharSet(table);
    else if (kind == "keymap")
      bytes = BuildKeyMap(table);
    else
      Fail(kind, "unknown table kind");
    src << "const unsigned char kResource" << names.size() << "[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i)
      src << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(static_cast<unsigned char>(bytes[i]))
          << ",";
    src << "\n};\n";
    names.emplace_back(name, bytes.size());
  }
  src << "}  // namespace\n\nconst TEmbeddedResource kEmbeddedResources[] = {\n";
  for (size_t i = 0; i < names.size(); ++i)
    src << "    {\"" << names[i].first << "\", kResource" << i << ", " << names[i].second << "},\n";
  src << "};\nconst size_t kEmbeddedResourceCount = " << names.size() << ";\n\n}  // namespace tovrik\n";

  // Write only when the content changed, so that an unchanged table rebuilds nothing.
  std::string text = src.str();
  {
    std::ifstream old(argv[1], std::ios::binary);
    std::stringstream current;
    current << old.rdbuf();
    if (old && current.str() == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail(argv[1], "cannot be written");
  return 0;
}
