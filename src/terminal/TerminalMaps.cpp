/*
 * Fills and searches two chained hash tables, one of text pairs and one that gives a font and
 * glyph for a character in a set. Both loaders pass through the same container routine, which
 * clears the map, checks the framing and hands each record to the map's own add method, so loaded
 * entries obey the same cutting and duplicate rules as those added directly. Character entries
 * refer to fonts by index into a shared list. Splitting a text fills a reusable list of pieces,
 * which must then be drained by repeated NextRun calls before the next non-empty split replaces
 * them.
 */
#include "terminal/TerminalMaps.h"

#include <algorithm>

#include "terminal/TerminalResources.h"

namespace tovrik {

namespace {

constexpr std::string_view kMagic = "TMAP";

std::string_view Cut(std::string_view s) { return s.substr(0, std::min(s.size(), kMapNameLimit)); }

// Reads the fields of a TMAP container in order; any read past the end fails
// the whole reader, so a truncated resource is noticed wherever it ends.
class TMapReader {
 public:
  explicit TMapReader(std::string_view data) : data_(data) {}

  // pos_ never passes the end of data_, so the unsigned subtraction here and in the other reads
  // cannot wrap.
  bool Magic() {
    if (data_.size() - pos_ < 4 || data_.substr(pos_, 4) != kMagic) return ok_ = false;
    pos_ += 4;
    return true;
  }
  uint32_t Count() {
    if (data_.size() - pos_ < 4) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    // Goes from the last byte to the first, as the count is little-endian: bytes 02 01 00 00 give
    // 258 on any host.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data_[pos_ + i]);
    pos_ += 4;
    return v;
  }
  uint8_t Byte() {
    if (pos_ >= data_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(data_[pos_++]);
  }
  // The result is a view into the container's bytes, so it must be copied to outlive them; the add
  // methods do that.
  std::string_view String() {
    size_t n = Byte();
    if (!ok_ || data_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  bool Ok() const { return ok_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Shared by both maps: the map is cleared, then header, count records read by
// readRecord, trailing magic; any fault leaves the map empty.
template <typename TMap, typename TReadRecord>
bool LoadContainer(TMap& map, std::string_view data, TReadRecord readRecord) {
  map.ClearMap();
  TMapReader in(data);
  bool ok = in.Magic();
  if (ok) {
    uint32_t count = in.Count();
    // Checking Ok on each pass ends the loop at the first short read, however large the count
    // claims to be.
    for (uint32_t i = 0; i < count && in.Ok(); ++i) readRecord(in);
    // The closing magic must start right after the last record, which catches a count that
    // disagrees with the data. Bytes after it are not examined.
    ok = in.Ok() && in.Magic();
  }
  if (!ok) map.ClearMap();
  return ok;
}

template <typename TMap>
bool LoadResource(TMap& map, std::string_view name) {
  // Cleared here as well, because a name that is not found never reaches LoadFromData.
  map.ClearMap();
  auto data = FindEmbeddedResource(name);
  return data && map.LoadFromData(*data);
}

}  // namespace

uint32_t ElfHash(std::string_view text, uint32_t seed) {
  uint32_t h = seed;
  for (unsigned char c : text) {
    h = (h << 4) + c;
    // Folds the top four bits back into bits 4 to 7 and then clears them, so h is below 2^28 after
    // each character. For "AB" from seed 0, h goes 65, then 65 * 16 + 66 = 1106, which is keyboard
    // bucket 1106 % 57 = 23.
    uint32_t top = h & 0xF0000000u;
    if (top != 0) {
      h ^= top >> 24;
      h &= ~top;
    }
  }
  return h;
}

// ---- Keyboard map ----

bool TKeyboardMapping::AddMapping(std::string_view key, std::string_view value) {
  // Cut before hashing and comparing, so two keys that agree in their first 63 bytes count as
  // duplicates and the first one added stays.
  key = Cut(key);
  auto& chain = buckets_[ElfHash(key) % kBucketCount];
  for (const TPair& p : chain)
    if (p.Key == key) return false;
  chain.push_back({std::string(key), std::string(Cut(value))});
  ++count_;
  return true;
}

// The view points into the stored pair and holds only until the map is next changed.
std::string_view TKeyboardMapping::LookupKey(std::string_view key) const {
  // Keys are stored cut to the limit, so a longer key can never match.
  if (key.size() > kMapNameLimit) return {};
  const auto& chain = buckets_[ElfHash(key) % kBucketCount];
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (it->Key == key) return it->Value;
  return {};
}

void TKeyboardMapping::ClearMap() {
  for (auto& chain : buckets_) chain.clear();
  count_ = 0;
}

bool TKeyboardMapping::LoadFromResource(std::string_view name) { return LoadResource(*this, name); }

bool TKeyboardMapping::LoadFromData(std::string_view data) {
  return LoadContainer(*this, data, [this](TMapReader& in) {
    std::string_view key = in.String();
    std::string_view value = in.String();
    if (in.Ok()) AddMapping(key, value);
  });
}

// ---- Character-set map ----

const TCharSetMapping::TEntry* TCharSetMapping::Find(std::string_view set, uint8_t ch) const {
  if (set.size() > kMapNameLimit) return nullptr;
  // The character seeds the hash, which spreads one set over many buckets. AddGlyphRange must hash
  // the same way or its entries would not be found.
  for (const TEntry& e : buckets_[ElfHash(set, ch) % kBucketCount])
    if (e.Char == ch && e.Set == set) return &e;
  return nullptr;
}

uint16_t TCharSetMapping::FontIndex(std::string_view font) {
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (fonts_[i] == font) return static_cast<uint16_t>(i);
  fonts_.emplace_back(font);
  return static_cast<uint16_t>(fonts_.size() - 1);
}

void TCharSetMapping::AddGlyphRange(std::string_view set, uint8_t first, uint8_t last,
                                    std::string_view font, uint8_t glyph) {
  if (last < first) return;
  set = Cut(set);
  // The whole range is checked before anything is stored, so a clash adds neither entries nor a
  // font name. The counter is an int because a uint8_t could never exceed a last of 255 and the
  // loop would not end.
  for (int c = first; c <= last; ++c)
    if (Find(set, static_cast<uint8_t>(c))) return;
  uint16_t fontIndex = FontIndex(Cut(font));
  for (int c = first; c <= last; ++c) {
    uint8_t ch = static_cast<uint8_t>(c);
    // Glyphs advance with the characters: first 65 and glyph 200 give character 67 the glyph 202.
    // The sum is kept to one byte, so it wraps past 255.
    buckets_[ElfHash(set, ch) % kBucketCount].push_back(
        {std::string(set), ch, fontIndex, static_cast<uint8_t>(glyph + (c - first))});
    ++count_;
  }
}

bool TCharSetMapping::Lookup(std::string_view set, uint8_t ch, std::string_view& font,
                             uint8_t& glyph) const {
  const TEntry* e = Find(set, ch);
  if (!e) return false;
  font = fonts_[e->Font];
  glyph = e->Glyph;
  return true;
}

void TCharSetMapping::SplitIntoRuns(std::string_view set, std::string_view text) {
  if (text.empty()) return;
  next_ = used_ = 0;
  // Fonts are compared by name: an entry whose font is named "<Default>" joins
  // the pieces of characters that have no entry.
  auto fontOf = [this](const TEntry* e) {
    return e && fonts_[e->Font] != kDefaultFontName ? e->Font : kDefaultFont;
  };
  TPiece* piece = nullptr;
  for (char c : text) {
    uint8_t ch = static_cast<uint8_t>(c);
    const TEntry* e = Find(set, ch);
    uint16_t font = fontOf(e);
    if (!piece || piece->Font != font) {
      // The list grows only when no old piece is left to reuse. Growth may move the elements, so
      // piece is taken again from the list afterwards.
      if (used_ == pieces_.size()) pieces_.emplace_back();
      piece = &pieces_[used_++];
      piece->Font = font;
      piece->Text.clear();
    }
    // An entry's glyph is used even when its font is the default one; only a character without an
    // entry stands for itself.
    piece->Text += static_cast<char>(e ? e->Glyph : ch);
  }
}

bool TCharSetMapping::NextRun(std::string& font, std::string& text) {
  if (next_ >= used_) return false;
  TPiece& piece = pieces_[next_++];
  font = piece.Font == kDefaultFont ? std::string(kDefaultFontName) : fonts_[piece.Font];
  text = piece.Text;
  return true;
}

std::vector<std::string> TCharSetMapping::FontNames() const { return fonts_; }

void TCharSetMapping::ClearMap() {
  for (auto& chain : buckets_) chain.clear();
  fonts_.clear();
  count_ = 0;
  // Waiting pieces hold indexes into fonts_, so they must be dropped together with the names.
  next_ = used_ = 0;
}

bool TCharSetMapping::LoadFromResource(std::string_view name) { return LoadResource(*this, name); }

bool TCharSetMapping::LoadFromData(std::string_view data) {
  return LoadContainer(*this, data, [this](TMapReader& in) {
    std::string_view set = in.String();
    std::string_view font = in.String();
    uint8_t ch = in.Byte();
    uint8_t glyph = in.Byte();
    // A record that repeats a character of the same set is ignored and does not fail the load.
    if (in.Ok()) AddGlyphRange(set, ch, ch, font, glyph);
  });
}

}  // namespace tovrik
