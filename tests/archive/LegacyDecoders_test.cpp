// The legacy decoders on small hand-made streams: one behaviour of the format
// each, written field by field, and the errors of data no encoder produces.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Crc.h"
#include "archive/UnzipDecoders.h"

namespace tovrik {
namespace {

// Packs values least significant bit first, as the decoders read them.
class TBitWriter {
 public:
  TBitWriter& Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) bytes_.push_back(0);
      if (value & (1u << i)) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
    return *this;
  }
  // A Shannon-Fano code, sent most significant bit first.
  TBitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

struct TDecoded {
  uint32_t Crc;
  std::string Output;
};

// One item set up as the extraction driver hands it over.
struct TItemRun {
  TItemRun(int method, const std::string& data, int64_t size, TZipDecryptor* decryptor = nullptr)
      : archive(data), helper(archive, decryptor, out) {
    helper.Method = static_cast<uint16_t>(method);
    helper.CompressedSize = static_cast<int64_t>(data.size());
    helper.UncompressedSize = size;
  }
  TMemoryStream archive;
  TMemoryStream out;
  TUnzipHelper helper;
};

TDecoded Decode(int method, const std::string& data, int64_t size, uint32_t dictionary = 4096,
                uint8_t trees = 2, int64_t compressed = -1) {
  TItemRun run(method, data, size);
  if (compressed >= 0) run.helper.CompressedSize = compressed;
  run.helper.DictionarySize = dictionary;
  run.helper.TreeCount = trees;
  uint32_t crc = run.helper.DecodeLegacyItem();
  return {crc, run.out.Text()};
}

std::string Shrunk(const std::vector<std::pair<uint32_t, int>>& codes) {
  TBitWriter w;
  for (auto [code, width] : codes) w.Bits(code, width);
  return w.Bytes();
}

// ---- shrunk ----

TEST(LegacyShrunk, HandMadeStreams) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int>> codes;
    std::string expected;
  };
  const Case cases[] = {
      {"control 256,1 widens the codes to 10 bits",
       {{'A', 9}, {'B', 9} /* 257 = AB */, {256, 9}, {1, 9},
        {257, 10} /* AB, 258 = BA */, {258, 10} /* BA */},
       "ABABBA"},
      {"a code used in the step that defines it",
       {{'a', 9}, {257, 9} /* free: a + a, 257 = aa */, {257, 9}},
       "aaaaa"},
      {"partial clear frees the leaves and reuses them lowest first",
       {{'a', 9}, {'b', 9} /* 257 = ab */, {257, 9} /* 258 = ba */, {'c', 9} /* 259 = abc */,
        {257, 9} /* 260 = ca */, {256, 9}, {2, 9} /* frees 258, 259, 260; 257 is a prefix */,
        {'d', 9} /* 258 = abd */, {258, 9} /* abd, 259 = da */, {259, 9} /* da */},
       "ababcabdabdda"},
      {"unknown control sub-codes are ignored",
       {{'x', 9}, {256, 9}, {7, 9}, {'y', 9}},
       "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDecoded d = Decode(1, Shrunk(c.codes), static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(d.Output, c.expected);
    EXPECT_EQ(d.Crc, Crc32(c.expected.data(), c.expected.size()));
  }
}

TEST(LegacyShrunk, RunsUntilTheCompressedDataEndsWhateverTheSize) {
  // Padding bits of the last byte are too few for another code.
  EXPECT_EQ(Decode(1, Shrunk({{'a', 9}, {'b', 9}, {'c', 9}}), 1).Output, "abc");
  EXPECT_EQ(Decode(1, "", 0).Output, "");
}

TEST(LegacyShrunk, CorruptStreamsStopWithAnError) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int>> codes;
    const char* message;
  };
  const Case cases[] = {
      {"code size beyond 13 bits",
       {{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
        {256, 13}, {1, 13}},
       "Corrupt shrunk data: code size above 13 bits"},
      {"a free code that is not the one being defined",
       {{'a', 9}, {300, 9}},
       "Corrupt shrunk data: code refers to a free code"},
      {"a chain that loops: a code freed by a partial clear becomes its own prefix",
       {{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9} /* frees 257, 258; previous code is 257 */,
        {'c', 9} /* 257 = (257, c) */, {257, 9}},
       "Corrupt shrunk data: decoding chain too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Decode(1, Shrunk(c.codes), 100);
      ADD_FAILURE() << "no error";
    } catch (const ELegacyDataError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- reduced ----

// Follower sets as the stream sends them (set 255 first), then the characters.
class TReducedStream {
 public:
  explicit TReducedStream(std::map<uint8_t, std::string> sets = {}) {
    for (int s = 255; s >= 0; --s) {
      const std::string& f = sets[static_cast<uint8_t>(s)];
      w_.Bits(static_cast<uint32_t>(f.size()), 6);
      for (char c : f) w_.Bits(static_cast<uint8_t>(c), 8);
    }
  }
  // Characters whose predecessor has an empty follower set: 8 plain bits.
  TReducedStream& Plain(const std::string& chars) {
    for (char c : chars) w_.Bits(static_cast<uint8_t>(c), 8);
    return *this;
  }
  TBitWriter& Bits() { return w_; }
  std::string Bytes() const { return w_.Bytes(); }

 private:
  TBitWriter w_;
};

TEST(LegacyReduced, HandMadeStreams) {
  struct Case {
    const char* what;
    int factor;
    std::string data;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"144 then 0 is the single byte 144", 1,
                   TReducedStream().Plain("a\x90").Plain(std::string(1, '\0')).Plain("b").Bytes(),
                   "a\x90" "b"});
  // Factor 4: V = distance-high (4 bits) and length (4 bits); 15 takes a further byte.
  cases.push_back({"factor 4, length field 15 reads a further length byte", 4,
                   TReducedStream().Plain("xyz\x90\x0f\x02\x02").Bytes(),
                   "xyz" + std::string("xyzxyzxyzxyzxyzxyzxy")});
  cases.push_back({"a copy reaching before the start gives zeros", 4,
                   TReducedStream().Plain("a\x90\x01\x01").Bytes(), std::string("a\0a\0a", 5)});
  // Factor 2: distance = (V >> 6) * 256 + low + 1; 300 bytes back from 301.
  {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    std::string stream = text + "\x90\x40" + std::string(1, static_cast<char>(43));  // V=64: high 1, length 0
    std::string expected = text + text.substr(0, 3);
    cases.push_back({"factor 2, the top bits of V are the distance's high byte", 2,
                     TReducedStream().Plain(stream).Bytes(), expected});
  }
  {
    // Set 0 (the start) = "hq!" (2-bit index), set 'h' = "i" (1-bit index),
    // set 'i' = "xyz": a 1 flag sends a plain byte instead.
    TReducedStream s({{0, "hq!"}, {'h', "i"}, {'i', "xyz"}});
    s.Bits().Bits(0, 1).Bits(0, 2);        // h
    s.Bits().Bits(0, 1).Bits(0, 1);        // i
    s.Bits().Bits(1, 1).Bits('?', 8);      // ? (not a follower of i)
    s.Bits().Bits('!', 8);                 // ? has no followers
    cases.push_back({"follower sets", 1, s.Bytes(), "hi?!"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDecoded d = Decode(c.factor + 1, c.data, static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(d.Output, c.expected);
    EXPECT_EQ(d.Crc, Crc32(c.expected.data(), c.expected.size()));
  }
}

TEST(LegacyReduced, StopsAtTheUncompressedSize) {
  EXPECT_EQ(Decode(5, TReducedStream().Plain("abcdef").Bytes(), 4).Output, "abcd");
}

TEST(LegacyReduced, CorruptFollowerSetsStopWithAnError) {
  TBitWriter oversized;
  oversized.Bits(33, 6);
  for (int i = 0; i < 40; ++i) oversized.Bits(0, 8);
  TReducedStream beyond({{0, "abc"}});
  beyond.Bits().Bits(0, 1).Bits(3, 2);
  const std::pair<std::string, const char*> cases[] = {
      {oversized.Bytes(), "Corrupt reduced data: follower set above 32 bytes"},
      {beyond.Bytes(), "Corrupt reduced data: follower index beyond its set"},
  };
  for (const auto& [data, message] : cases) {
    try {
      Decode(2, data, 10);
      ADD_FAILURE() << "no error for " << message;
    } catch (const ELegacyDataError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// ---- imploded ----

// Tree descriptions with every entry at one bit length: literal v then has the
// code 255 - v, and lengths and distance-highs 63 - v (most significant bit first).
void FlatTree(TBitWriter& w, int entries, int bit_length) {
  int bytes = entries / 16;
  w.Bits(static_cast<uint32_t>(bytes - 1), 8);
  for (int i = 0; i < bytes; ++i) w.Bits((15u << 4) | static_cast<uint32_t>(bit_length - 1), 8);
}

TEST(LegacyImploded, ThreeTreesAnd8KDictionary) {
  TBitWriter w;
  FlatTree(w, 256, 8);  // literals
  FlatTree(w, 64, 6);   // lengths
  FlatTree(w, 64, 6);   // distance highs
  auto literal = [&](char c) { w.Bits(1, 1).Code(255 - static_cast<uint8_t>(c), 8); };
  auto match = [&](uint32_t distance, uint32_t length_symbol) {
    uint32_t d = distance - 1;
    w.Bits(0, 1).Bits(d & 127, 7).Code(63 - (d >> 7), 6).Code(63 - length_symbol, 6);
  };
  literal('a');
  literal('b');
  match(2, 1);  // minimum match 3: length 4
  match(1, 63);
  w.Bits(200, 8);  // length 63 + 200 + 3
  match(8192, 0);  // reaches before the start: 3 zeros
  match(273, 2);   // 272 = high 2 << 7 | low 16; length 5
  std::string expected = "ababab" + std::string(266, 'b') + std::string(3, '\0');
  expected += "ababb";
  TDecoded d = Decode(6, w.Bytes(), static_cast<int64_t>(expected.size()), 8192, 3);
  EXPECT_EQ(d.Output, expected);
  EXPECT_EQ(d.Crc, Crc32(expected.data(), expected.size()));
}

TEST(LegacyImploded, TwoTreesAnd4KDictionary) {
  TBitWriter w;
  FlatTree(w, 64, 6);  // lengths
  FlatTree(w, 64, 6);  // distance highs
  std::string text;
  for (int i = 0; i < 70; ++i) text += static_cast<char>('0' + i % 10);
  for (char c : text) w.Bits(1, 1).Bits(static_cast<uint8_t>(c), 8);  // plain 8-bit literals
  // Distance 68 = high 1 << 6 | low 3, plus one; length symbol 0 is the minimum match, 2.
  w.Bits(0, 1).Bits(3, 6).Code(63 - 1, 6).Code(63 - 0, 6);
  std::string expected = text + text.substr(2, 2);
  TDecoded d = Decode(6, w.Bytes(), static_cast<int64_t>(expected.size()), 4096, 2);
  EXPECT_EQ(d.Output, expected);
}

TEST(LegacyImploded, TreeDescriptionsOfTheWrongSizeStopWithAnError) {
  TBitWriter too_long;
  FlatTree(too_long, 80, 6);
  TBitWriter too_short;
  FlatTree(too_short, 48, 6);
  const std::pair<std::string, const char*> cases[] = {
      {too_long.Bytes(), "Corrupt imploded data: tree description too long"},
      {too_short.Bytes(), "Corrupt imploded data: tree description too short"},
  };
  for (const auto& [data, message] : cases) {
    try {
      Decode(6, data + std::string(100, '\0'), 10);
      ADD_FAILURE() << "no error for " << message;
    } catch (const ELegacyDataError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// ---- the item: input, output, progress ----

TEST(LegacyItem, OtherMethodsAreUnsupported) {
  for (int method : {0, 7, 8, 12}) {
    try {
      Decode(method, "abc", 3);
      ADD_FAILURE() << method;
    } catch (const EZipInvalidMethod& e) {
      EXPECT_STREQ(e.what(), "Cannot extract file - unsupported compression method");
    }
  }
}

TEST(LegacyItem, ArchiveEndingBeforeTheCompressedSizeIsAReadError) {
  std::string data = TReducedStream().Plain("abcdef").Bytes();
  try {
    Decode(2, data, 100, 4096, 2, static_cast<int64_t>(data.size()) + 1);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Error reading archive");
  }
}

TEST(LegacyItem, CompressedSizeBoundsTheInput) {
  // The archive holds more, but only the item's bytes are read: output stops short.
  std::string data = TReducedStream().Plain("abcdef").Bytes();
  TDecoded d = Decode(2, data + "zzzz", 6, 4096, 2, static_cast<int64_t>(data.size()) - 2);
  EXPECT_EQ(d.Output, "abcd");
}

class TXorDecryptor : public TZipDecryptor {
 public:
  void DecryptBuffer(uint8_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) data[i] ^= 0x5A;
    decrypted += count;
  }
  size_t decrypted = 0;
};

TEST(LegacyItem, EncryptedDataIsReadThroughTheDecryptorAfterItsHeader) {
  std::string plain = Shrunk({{'o', 9}, {'k', 9}});
  std::string data = std::string(12, 'H') + plain;
  for (char& c : data) c = static_cast<char>(c ^ 0x5A);
  TXorDecryptor decryptor;
  TItemRun run(1, data, 2, &decryptor);
  EXPECT_EQ(run.helper.DecodeLegacyItem(), Crc32("ok", 2));
  EXPECT_EQ(run.out.Text(), "ok");
  EXPECT_EQ(decryptor.decrypted, data.size());
}

// 100 KiB of output: blocks of 32 KiB, copies through the sliding window
// from output already passed on, and progress that rises to 100.
std::string LongReducedStream(std::string* expected) {
  TReducedStream s;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('A' + (i * 7 + i / 26) % 26);
  s.Plain(text);
  *expected = text;
  // Factor 4 copies of 4096 back, 18 bytes each (length field 15, extra 0).
  while (expected->size() < 100 * 1024) {
    s.Plain("\x90\xff").Plain(std::string(1, '\0')).Plain("\xff");
    for (int i = 0; i < 18; ++i) {
      char c = (*expected)[expected->size() - 4096];
      *expected += c;
    }
  }
  return s.Bytes();
}

TEST(LegacyItem, LongOutputPassesThroughTheWindowWithProgress) {
  std::string expected;
  std::string data = LongReducedStream(&expected);
  TItemRun run(5, data, static_cast<int64_t>(expected.size()));
  std::vector<int> percents;
  run.helper.OnProgress = [&](uint8_t p, bool&) { percents.push_back(p); };
  EXPECT_EQ(run.helper.DecodeLegacyItem(), Crc32(expected.data(), expected.size()));
  EXPECT_TRUE(run.out.Text() == expected);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());  // only changes
}

TEST(LegacyItem, AbortFromProgressStopsAndKeepsWhatWasDecoded) {
  std::string expected;
  std::string data = LongReducedStream(&expected);
  TItemRun run(5, data, static_cast<int64_t>(expected.size()));
  run.helper.OnProgress = [&](uint8_t, bool& abort) { abort = true; };
  try {
    run.helper.DecodeLegacyItem();
    FAIL() << "no abort";
  } catch (const EUserAbort& e) {
    EXPECT_STREQ(e.what(), "Process aborted by user");
  }
  EXPECT_EQ(run.out.Text(), expected.substr(0, 32768));
}

}  // namespace
}  // namespace tovrik
