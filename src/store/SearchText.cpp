/*
 * Decodes message bytes to UTF-8, parses the user's search into terms, writes those terms as a
 * full-text query and finds their words in a text again for highlighting. Splitting and folding
 * are shared: ForEachWord cuts both queries and texts into words, and FoldInto brings them to the
 * form that is compared. Both have to agree with the index's tokenizer, or a message could be
 * found without its words being marked. The functions keep no state between calls, and malformed
 * UTF-8 is replaced or treated as a separator instead of raising an error.
 */
#include "store/SearchText.h"

#include <cstdint>

#include "platform/CodePage437.h"

namespace tovrik {

namespace {

constexpr uint8_t kLineEnd = 227;  // the line end of a code-page message text
constexpr char32_t kReplacement = 0xFFFD;

// Appends a character of the decoded text, dropping control characters but tab
// and line feed (and a carriage return before a line feed: the line feed stays).
void AppendDecoded(std::string& out, char32_t c) {
  // A carriage return is dropped wherever it stands, so CR LF leaves one line feed.
  if (c < 0x20 && c != '\t' && c != '\n') return;
  if (c == 0x7F) return;
  AppendUtf8(out, c);
}

// Skips an escape sequence starting at bytes[i] (ESC): ESC [ parameters final,
// or ESC and one more byte. Returns the index after it.
std::size_t SkipEscape(std::string_view bytes, std::size_t i) {
  // For ESC [ 1 ; 3 1 m H the result is the index of H, seven bytes on. A sequence cut off by the
  // end of the text is swallowed whole, and a lone ESC at the end returns the size, so the
  // caller's loop always advances and ends.
  ++i;
  if (i < bytes.size() && bytes[i] == '[') {
    ++i;
    while (i < bytes.size()) {
      const auto b = static_cast<uint8_t>(bytes[i++]);
      if (b >= 0x40 && b <= 0x7E) break;
    }
    return i;
  }
  return i < bytes.size() ? i + 1 : i;
}

std::string Decode(std::string_view bytes, bool utf8, bool oneLine) {
  std::string out;
  // Code-page characters above 0x7F grow to two or more bytes in UTF-8; the extra eighth spares
  // most mainly-ASCII texts a reallocation.
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      i = SkipEscape(bytes, i);
      continue;
    }
    char32_t c;
    if (b < 0x80) {
      c = b;
      // The branch order matters: byte 227 is a line end in a code-page text but a lead byte in
      // UTF-8, so the utf8 test has to come before the one for kLineEnd.
      ++i;
    } else if (utf8) {
      std::size_t length = 0;
      if (DecodeUtf8(bytes, i, c, length)) {
        i += length;
      } else {
        // Moving on by a single byte lets decoding pick up again at the next valid character.
        c = kReplacement;
        ++i;
      }
    } else if (b == kLineEnd) {
      c = '\n';
      ++i;
    } else {
      c = Cp437Glyph(b);
      ++i;
    }
    // Done before AppendDecoded, which would let tabs and line feeds through; a space also keeps
    // the words on either side apart.
    if (oneLine && (c == '\n' || c == '\t')) c = ' ';
    AppendDecoded(out, c);
  }
  return out;
}

// Letters and digits, as the index's tokenizer splits words; everything of the
// punctuation, symbol and box-drawing blocks separates them.
bool IsWordChar(char32_t c) {
  // An apostrophe or a hyphen separates, so "e-mail" is the two words "e" and "mail".
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  // This range includes U+FFFD, so a malformed byte ends a word.
  if (c >= 0xFFF0) return false;
  return true;
}

char32_t FoldChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0 || c > 0xFF) return c;
  // U+00C0..U+00FF without their accents, lower case; 0 keeps the character
  // (lower-cased where it has a lower case).
  static constexpr char kBase[64 + 1] =
      "aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0\0"  // C0-DF
      "aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y";  // E0-FF
  // É (U+00C9) is entry 9, 'e'. Æ (U+00C6) is entry 6, which is 0, so it falls through to the case
  // shift and becomes æ (U+00E6).
  const char base = kBase[c - 0xC0];
  if (base) return static_cast<char32_t>(base);
  // U+00D7 is the multiplication sign, which has no lower case although it lies among the
  // capitals.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  return c;
}

// Calls fn with the byte offset and length of each run of word characters, measured in the text as
// given and not in its folded form. "ab c" yields (0, 2) and (3, 1).
template <typename Fn>
void ForEachWord(std::string_view text, Fn&& fn) {
  std::size_t i = 0, start = std::string_view::npos;
  // The extra pass at i == text.size() sees a non-word and so reports a word that runs up to the
  // end.
  while (i <= text.size()) {
    char32_t c = 0;
    std::size_t length = 1;
    bool word = false;
    if (i < text.size()) {
      const auto b = static_cast<uint8_t>(text[i]);
      if (b < 0x80) {
        c = b;
      } else if (!DecodeUtf8(text, i, c, length)) {
        c = kReplacement;
        length = 1;
      }
      word = IsWordChar(c);
    }
    if (word && start == std::string_view::npos) start = i;
    if (!word && start != std::string_view::npos) {
      fn(start, i - start);
      start = std::string_view::npos;
    }
    i += length;
  }
}

// FoldWord into a buffer kept between words.
void FoldInto(std::string_view word, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < word.size()) {
    const auto b = static_cast<uint8_t>(word[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    char32_t c;
    std::size_t length;
    if (!DecodeUtf8(word, i, c, length)) {
      c = kReplacement;
      length = 1;
    }
    AppendUtf8(out, FoldChar(c));
    i += length;
  }
}

std::vector<std::string> FoldedWords(std::string_view text) {
  std::vector<std::string> words;
  ForEachWord(text, [&](std::size_t offset, std::size_t length) {
    words.push_back(FoldWord(text.substr(offset, length)));
  });
  return words;
}

// Folds the text but not the prefix, which must therefore be given in lower case.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::string DecodeMessageText(std::string_view bytes, std::size_t textStart, bool utf8) {
  // substr throws when its start lies past the end, so a start that is too large gives an empty
  // text instead.
  if (textStart > bytes.size()) textStart = bytes.size();
  return Decode(bytes.substr(textStart), utf8, false);
}

std::string DecodeHeaderValue(std::string_view bytes, bool utf8) { return Decode(bytes, utf8, true); }

std::string ThreadSubject(std::string_view subject) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::string_view s = trim(subject);
  // Each round takes off one marker: "Re[2]: RE: Hello" becomes "RE: Hello", then "Hello", and is
  // returned as "hello". "Regards" has no colon after its "re", so the loop breaks with s
  // untouched.
  for (;;) {
    if (!StartsWithFolded(s, "re")) break;
    std::string_view rest = s.substr(2);
    // "Re[2]:" and "Re^2:" count the answers.
    if (!rest.empty() && (rest.front() == '[' || rest.front() == '^')) {
      std::size_t j = 1;
      while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
      if (rest.front() == '[' && j < rest.size() && rest[j] == ']') ++j;
      rest = rest.substr(j);
    }
    rest = trim(rest);
    if (rest.empty() || rest.front() != ':') break;
    s = trim(rest.substr(1));
  }
  std::string folded;
  // Folds ASCII letters alone; accents and other bytes stay as they are, unlike in FoldWord.
  for (char c : s) folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return folded;
}

std::string FoldWord(std::string_view word) {
  std::string out;
  FoldInto(word, out);
  return out;
}

// from:"John Smith" mod* gives a From term with the words "john" and "smith", and an unlimited
// prefix term with the word "mod".
std::vector<TQueryTerm> ParseSearchQuery(std::string_view query) {
  std::vector<TQueryTerm> terms;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < query.size()) {
    while (i < query.size() && blank(query[i])) ++i;
    if (i >= query.size()) break;
    TQueryTerm term;
    // A field name and a colon, then the word or phrase it limits.
    static constexpr std::pair<std::string_view, TSearchField> kFields[] = {
        {"from:", TSearchField::From}, {"to:", TSearchField::To}, {"subject:", TSearchField::Subject}};
    for (const auto& [name, field] : kFields) {
      if (StartsWithFolded(query.substr(i), name)) {
        term.Field = field;
        i += name.size();
        break;
      }
    }
    if (i < query.size() && query[i] == '"') {
      const std::size_t close = query.find('"', i + 1);
      // A quote that is never closed takes the rest of the query as its phrase.
      const std::size_t end = close == std::string_view::npos ? query.size() : close;
      term.Text = std::string(query.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? query.size() : close + 1;
      // The star counts only directly after the closing quote; one inside the quotes is just a
      // separator.
      if (i < query.size() && query[i] == '*') {
        term.Prefix = true;
        ++i;
      }
    } else {
      const std::size_t start = i;
      while (i < query.size() && !blank(query[i])) ++i;
      term.Text = std::string(query.substr(start, i - start));
      if (!term.Text.empty() && term.Text.back() == '*') {
        term.Prefix = true;
        term.Text.pop_back();
      }
    }
    // One typed word can split into several, as "e-mail" does; they stay in one term and are
    // searched as a phrase. A term left without words, such as a bare *, would put an empty string
    // into the query.
    term.Words = FoldedWords(term.Text);
    if (!term.Words.empty()) terms.push_back(std::move(term));
  }
  return terms;
}

// A From term "john smith" and a prefix term "mod" give: from_name : "john smith" AND "mod" *
std::string FullTextQuery(const std::vector<TQueryTerm>& terms) {
  std::string out;
  for (const TQueryTerm& term : terms) {
    if (!out.empty()) out += " AND ";
    switch (term.Field) {
      case TSearchField::Any: break;
      case TSearchField::From: out += "from_name : "; break;
      case TSearchField::To: out += "to_name : "; break;
      case TSearchField::Subject: out += "subject : "; break;
    }
    // The words alone, so that the index's tokenizer sees exactly what the
    // highlighting compares; the quotes make everything a string.
    out += '"';
    for (std::size_t w = 0; w < term.Words.size(); ++w) {
      if (w) out += ' ';
      for (char c : term.Words[w]) {
        if (c == '"') out += '"';
        out += c;
      }
    }
    out += '"';
    if (term.Prefix) out += " *";
  }
  return out;
}

// Marks words one at a time, so a phrase's words are marked even where they stand apart. Offsets
// refer to the unfolded text: "Émile" is 6 bytes there, though its folded form has 5.
std::vector<TTextSpan> MatchSpans(std::string_view text, const std::vector<TQueryTerm>& terms, TSearchField field) {
  std::vector<TTextSpan> spans;
  std::string folded;
  ForEachWord(text, [&](std::size_t offset, std::size_t length) {
    FoldInto(text.substr(offset, length), folded);
    for (const TQueryTerm& term : terms) {
      if (term.Field != TSearchField::Any && term.Field != field) continue;
      bool hit = false;
      for (std::size_t w = 0; w < term.Words.size() && !hit; ++w) {
        const bool last = w + 1 == term.Words.size();
        // The prefix applies to the term's last word: "mod" hits "modem", while a word shorter
        // than the prefix, such as "mo", compares unequal.
        hit = term.Prefix && last ? folded.compare(0, term.Words[w].size(), term.Words[w]) == 0
                                  : folded == term.Words[w];
      }
      if (hit) {
        spans.push_back({offset, length});
        // Leaves the callback for this word, so a word that several terms match gets one span.
        return;
      }
    }
  });
  return spans;
}

}  // namespace tovrik
