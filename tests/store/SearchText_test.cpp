#include "store/SearchText.h"

#include <gtest/gtest.h>

namespace tovrik {
namespace {

TEST(SearchQuery, ParsesWordsPhrasesFieldsAndPrefixes) {
  struct Case {
    const char* query;
    std::string expected;  // the full-text query
  } cases[] = {
      {"msx collections", R"("msx" AND "collections")"},
      {"  \"King of the\"  burgers ", R"("king of the" AND "burgers")"},
      {"from:mro subject:\"MSX Collections\" to:ALL", R"(from_name : "mro" AND subject : "msx collections" AND to_name : "all")"},
      {"FROM:Mro", R"(from_name : "mro")"},
      {"mod* \"open ph", R"("mod" * AND "open ph")"},
      {"e-mail", R"("e mail")"},
      {"Información ÁRBOL", R"("informacion" AND "arbol")"},
      // Nothing typed is query syntax: operators, brackets, column names, quotes
      // and SQL all end up inside quoted strings, or are dropped.
      {"a OR b NOT c", R"("a" AND "or" AND "b" AND "not" AND "c")"},
      {"NEAR(x y) body:z {subject}:w", R"("near x" AND "y" AND "body z" AND "subject w")"},
      {"x'); DROP TABLE message; --", R"("x" AND "drop" AND "table" AND "message")"},
      {"\"\" \"---\" * : from: -", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullTextQuery(ParseSearchQuery(c.query)), c.expected) << c.query;
  }
}

TEST(SearchQuery, KeepsWhatWasTypedAndTheField) {
  const auto terms = ParseSearchQuery("subject:\"Re: MSX\" from:Bob word");
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0].Field, TSearchField::Subject);
  EXPECT_EQ(terms[0].Text, "Re: MSX");
  EXPECT_EQ(terms[0].Words, (std::vector<std::string>{"re", "msx"}));
  EXPECT_EQ(terms[1].Field, TSearchField::From);
  EXPECT_EQ(terms[2].Field, TSearchField::Any);
}

TEST(ThreadSubjectTest, TakesOffEveryReplyPrefix) {
  struct Case {
    const char* subject;
    const char* expected;
  } cases[] = {
      {"King of the Burgers", "king of the burgers"},
      {"Re: King of the Burgers", "king of the burgers"},
      {"  RE:re: Re[2]: Re^3 : King ", "king"},
      {"Reply to all", "reply to all"},
      {"Re:", ""},
      {"Re", "re"},
  };
  for (const Case& c : cases) EXPECT_EQ(ThreadSubject(c.subject), c.expected) << c.subject;
}

TEST(DecodeMessageTextTest, DecodesCodePageAndUtf8) {
  // Code page 437: 0x82 is e acute, 0xE3 ends the line, colour sequences and
  // other control bytes go, the header lines before textStart are left out.
  const std::string cp437 = "From: X\xE3\xE3" "Caf\x82\xE3\x1B[1;31mred\x1B[0m\x07\tend";
  EXPECT_EQ(DecodeMessageText(cp437, 9, false), "Caf\xC3\xA9\nred\tend");
  // UTF-8 text keeps its characters (0xE3 leads a sequence there), malformed
  // bytes become U+FFFD.
  EXPECT_EQ(DecodeMessageText("\xE3\x81\x82 ok\n\xFF", 0, true), "\xE3\x81\x82 ok\n\xEF\xBF\xBD");
  EXPECT_EQ(DecodeMessageText("abc", 10, false), "");
  EXPECT_EQ(DecodeHeaderValue("a\tb\xE3" "c", false), "a b c");
}

TEST(MatchSpansTest, FindsTheTermsWordsByField) {
  const std::string text = "Las colecciones MSX: Colección completa, msx2 y MSX.";
  const auto spans = MatchSpans(text, ParseSearchQuery("msx coleccion* from:nobody"), TSearchField::Any);
  std::vector<std::string> words;
  for (const TTextSpan& s : spans) words.push_back(text.substr(s.Offset, s.Length));
  EXPECT_EQ(words, (std::vector<std::string>{"colecciones", "MSX", "Colección", "MSX"}));
  // A from: term marks only the From line.
  EXPECT_TRUE(MatchSpans("nobody here", ParseSearchQuery("from:nobody"), TSearchField::Subject).empty());
  EXPECT_EQ(MatchSpans("Nobody here", ParseSearchQuery("from:nobody"), TSearchField::From).size(), 1u);
}

}  // namespace
}  // namespace tovrik
