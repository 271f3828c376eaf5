// The text the store indexes and searches: a message's bytes decoded to UTF-8,
// the search query as the user types it, the full-text query built from it, and
// where its words stand in a found message (for highlighting).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// A message's text as it is searched and previewed: from `textStart` (the header
// lines the reader leaves out are not text), code page 437 (or UTF-8 when the
// packet says so; malformed sequences become U+FFFD), the line-end byte 227 of a
// code-page text a line feed, colour and cursor sequences (ESC [ ... letter) and
// other control bytes but tab and line feed dropped.
std::string DecodeMessageText(std::string_view bytes, std::size_t textStart, bool utf8);
// A header value (from, to, subject) the same way, on one line.
std::string DecodeHeaderValue(std::string_view bytes, bool utf8);

// The subject with every leading "Re:" (any letter case, "Re[2]:", "Re^2:",
// blanks around) taken off, letter case folded: what links a thread by subject.
std::string ThreadSubject(std::string_view subject);

enum class TSearchField { Any, From, To, Subject };

// One term of a query: a word or a "phrase", maybe limited to a field, maybe a
// prefix ("mod*"). Words are the term's folded words.
struct TQueryTerm {
  TSearchField Field = TSearchField::Any;
  std::string Text;                // as typed, without quotes and field name
  std::vector<std::string> Words;  // folded, as the index compares them
  bool Prefix = false;
};

// Words separated by blanks; "double quotes" make a phrase; from:, to: and
// subject: (any letter case) before a word or phrase limit it to that header;
// a trailing * makes the last word a prefix. A term without any letter or digit
// is dropped. Nothing the user types is query syntax beyond this.
std::vector<TQueryTerm> ParseSearchQuery(std::string_view query);

// The full-text query of the terms: each term a quoted string (quotes in it
// doubled), column-limited where the term says, all of them required. Empty when
// there are no terms.
std::string FullTextQuery(const std::vector<TQueryTerm>& terms);

// The words of a text as the index sees them: runs of letters and digits, with
// their byte offsets in the text.
struct TTextSpan {
  std::size_t Offset = 0;  // bytes into the UTF-8 text
  std::size_t Length = 0;  // bytes
};
// Folded form of one word (ASCII and Latin-1 letters lower-cased, their accents
// taken off), as the index's tokenizer compares words.
std::string FoldWord(std::string_view word);
// Where the terms' words stand in the text, in text order.
std::vector<TTextSpan> MatchSpans(std::string_view text, const std::vector<TQueryTerm>& terms, TSearchField field);

}  // namespace tovrik
