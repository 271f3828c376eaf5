// Full subjects and names: HEADERS.DAT sections, header lines at the start of the
// text, and which one a header line shows; on built headers and real packets.
#include <gtest/gtest.h>

#include <cctype>

#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "qwk/PacketBuilder.h"
#include "qwk/QwkMessage.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

// Builds a header block as a packet holds it: filled with blanks first, so whatever the four texts
// leave uncovered reads as padding and not as zero bytes. The block count of 2 takes in the header
// itself, the same counting the packet walk in RealPackets relies on.
QwkBlock Header(const std::string& to, const std::string& from, const std::string& subject) {
  QwkBlock h{};
  h.fill(' ');
  PutFieldText(to, h, QwkHeader::To);
  PutFieldText(from, h, QwkHeader::From);
  PutFieldText(subject, h, QwkHeader::Subject);
  PutFieldText("2", h, QwkHeader::BlockCount);
  return h;
}

// The rule a full value has to meet: it begins with its header field, letter case aside. The
// length test keeps text[i] in range, and an empty start matches any text, so a blank field holds
// nothing to compare. The casts matter because tolower is undefined for negative char values.
bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(start[i])))
      return false;
  return true;
}

// Lines joined with the message line end.
std::string Text(const std::vector<std::string>& lines) {
  // Every line gets its end byte, the last one too, and an empty line becomes that single byte.
  // WhereEachValueComesFrom counts on this when it reckons a line as its size plus one.
  std::string text;
  for (const std::string& line : lines) text += line + '\xE3';
  return text;
}

TEST(HeadersFile, SectionsAndKeys) {
  // A section name is the header's byte offset in hex, and Find takes the block number counted
  // from 1: [80] is 128, 128 / 128 + 1 = block 2; [100] is block 3 and [180] block 4.
  const THeadersFile file = THeadersFile::Parse(
      "[80]\r\n"
      "Utf8 = false\r\n"
      "Subject: The whole subject of the first message\r\n"
      "Sender: A Sender With A Long Name\r\n"
      "To:   All   \r\n"
      "X-Folded: one\r\n"
      " Subject: a continuation line is no key\r\n"
      "Subject: a second subject is not taken\r\n"
      "Sender: nor a second sender\r\n"
      "[100]\n"
      "From: Written as From\n"
      "subject: keys in any case\xE3" "the rest is no subject\n"
      "[a0]\n"                 // not the start of a block
      "Subject: lost\n"
      "[zz]\n"                 // no offset
      "Subject: lost too\n"
      "[180]\n"
      "To: \x1b[31mcontrols\x07 and \x82 dropped\n"
      "[80]\n"
      "Subject: a section named again keeps its first values\n");
  // Three from six section lines: [a0] is 160, no multiple of 128, [zz] is no number, and the
  // second [80] falls together with the first.
  EXPECT_EQ(file.Size(), 3u);
  const THeaderValues* first = file.Find(2);
  ASSERT_NE(first, nullptr);
  // The first value stands against three rivals: the folded line, which starts with a blank and so
  // continues X-Folded, the second Subject, and the one under the repeated [80].
  EXPECT_EQ(first->Subject, "The whole subject of the first message");
  EXPECT_EQ(first->From, "A Sender With A Long Name");
  EXPECT_EQ(first->To, "All");
  const THeaderValues* second = file.Find(3);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->From, "Written as From");
  EXPECT_EQ(second->Subject, "keys in any case");
  // A key that was not given stays unset, which is different from one given with an empty value.
  EXPECT_EQ(second->To, std::nullopt);
  ASSERT_NE(file.Find(4), nullptr);  // 0x180: the fourth block
  // Only the control bytes and the 0x82 go. The printable rest of the escape sequence stays, and
  // so do the blanks on both sides of the 0x82, hence two in a row.
  EXPECT_EQ(file.Find(4)->To, "[31mcontrols and  dropped");
  EXPECT_EQ(THeadersFile::Parse("").Size(), 0u);
  EXPECT_EQ(THeadersFile::Parse("Subject: before any section\n").Size(), 0u);

  test::TempDir none;
  // A directory without the file gives an empty list and no error.
  EXPECT_EQ(THeadersFile::Load(none.path()).Size(), 0u);
  test::WriteFile(none / "headers.dat", "[80]\nSubject: found in any case\n");
  EXPECT_EQ(THeadersFile::Load(none.path()).Find(2)->Subject, "found in any case");
}

TEST(HeadersFile, LinkAndFormatKeys) {
  const THeadersFile file = THeadersFile::Parse(
      "[80]\n"
      "Utf8 = true\n"
      "Format = flowed\n"
      "Message-ID: <1.dove@example.org>\n"
      "In-Reply-To: <0.dove@example.org>\n"
      "WhenWritten:  20251231134611-0600  4168\n"
      "WhenWritten:  20200101000000+0000  0000\n"
      "Conference: 4001\n"
      "[100]\n"
      "Utf8 = false\n"
      "WhenWritten: 2025123113461\n");
  const THeaderValues* first = file.Find(2);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Utf8);
  EXPECT_TRUE(first->Flowed);
  EXPECT_EQ(first->MessageId, "<1.dove@example.org>");
  EXPECT_EQ(first->InReplyTo, "<0.dove@example.org>");
  EXPECT_EQ(first->Conference, "4001");
  ASSERT_TRUE(first->WhenWritten);
  // The year also tells which of the two WhenWritten lines was taken: the first, since the second
  // says 2020.
  EXPECT_EQ(first->WhenWritten->Year, 2025);
  EXPECT_EQ(first->WhenWritten->Hour, 13);
  EXPECT_EQ(first->WhenWritten->Second, 11);
  // Minutes from UTC, negative to the west: -0600 is -(6 * 60).
  EXPECT_EQ(first->WhenWritten->OffsetMinutes, -360);
  EXPECT_EQ(first->WhenWritten->ZoneCode, 0x4168);
  const THeaderValues* second = file.Find(3);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->Utf8);
  EXPECT_FALSE(second->WhenWritten) << "a value cut short is no time";

  // The offset turns into signed minutes, +0530 being 5 * 60 + 30 = 330, and the zone code after
  // it may be absent. Refused are month 13, a blank in place of the sign, a letter among the
  // digits and an offset of 1560. A day its month lacks does parse: the ZoneCodes test reads
  // 20250231 and sees MessageDateText turn to the header's date.
  struct {
    const char* Value;
    bool Reads;
    int Offset;
  } cases[] = {{"20260116030515-0800  fe20", true, -480}, {"20260116030515+0530", true, 330},
               {"20261316030515+0000", false, 0},        {"20260116030515 0800", false, 0},
               {"2026011603051x+0000", false, 0},        {"20260116030515+1560", false, 0}};
  for (const auto& c : cases) {
    const auto when = ParseWhenWritten(c.Value);
    EXPECT_EQ(when.has_value(), c.Reads) << c.Value;
    if (when) {
      EXPECT_EQ(when->OffsetMinutes, c.Offset) << c.Value;
    }
  }
}

TEST(FullHeader, WhereEachValueComesFrom) {
  // Name and subject are exactly 25 characters, the full width of their fields, as when a longer
  // value was cut. "Sysop" is shorter, and the cases below still let a longer From extend it.
  const QwkBlock h = Header("A reader with a long name", "Sysop", "Re: Favorite fast food it");
  THeaderValues listed;
  // Only the subject is listed, so To and From must still come from the text or the fields.
  listed.Subject = "Re: Favorite fast food items and more";
  THeaderValues foreign;
  foreign.Subject = "Something else entirely";  // not what the field was cut from
  // An empty listed value does not begin with the field either, so it must not blank out the name.
  foreign.To = "";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const THeaderValues* listed;
    std::string subject, to, from;
    std::size_t skippedLines;  // lines left out of the text
  } cases[] = {
      {"the fields alone", {"Hello"}, nullptr, "Re: Favorite fast food it", "A reader with a long name", "Sysop", 0},
      {"lines at the start, text right after them",
       {"Subject: Re: Favorite fast food items", "To: A reader with a long name, Esq.", "Hello"}, nullptr,
       "Re: Favorite fast food items", "A reader with a long name, Esq.", "Sysop", 2},
      {"an empty line ends them and is left out too", {"From: Sysop of the Board", "", "", "Hello"}, nullptr,
       "Re: Favorite fast food it", "A reader with a long name", "Sysop of the Board", 2},
      {"letter case of the field does not matter", {"From: SYSOP OF THE BOARD", "Hello"}, nullptr,
       "Re: Favorite fast food it", "A reader with a long name", "SYSOP OF THE BOARD", 1},
      {"a line that is not the field's whole value is text",
       {"To: everybody", "Subject: Re: Favorite fast food items", "Hello"}, nullptr, "Re: Favorite fast food it",
       "A reader with a long name", "Sysop", 0},
      {"the header lines end at the first that is text",
       {"Subject: Re: Favorite fast food items", "To: everybody", "Hello"}, nullptr,
       "Re: Favorite fast food items", "A reader with a long name", "Sysop", 1},
      {"other keys and other spellings are text", {"SUBJECT: Re: Favorite fast food items", "Hello"}, nullptr,
       "Re: Favorite fast food it", "A reader with a long name", "Sysop", 0},
      {"an empty first line is text", {"", "Subject: Re: Favorite fast food items"}, nullptr,
       "Re: Favorite fast food it", "A reader with a long name", "Sysop", 0},
      {"HEADERS.DAT first, the lines still left out",
       {"Subject: Re: Favorite fast food items", "Hello"}, &listed, "Re: Favorite fast food items and more",
       "A reader with a long name", "Sysop", 1},
      {"a listed value that is no extension of the field is not taken", {"Hello"}, &foreign,
       "Re: Favorite fast food it", "A reader with a long name", "Sysop", 0},
  };
  for (const auto& c : cases) {
    // The blanks stand for the padding that fills a message's last block.
    const std::string text = Text(c.lines) + "    ";
    const TFullHeader full = FullHeader(h, text, c.listed);
    EXPECT_EQ(full.Subject, c.subject) << c.what;
    EXPECT_EQ(full.To, c.to) << c.what;
    EXPECT_EQ(full.From, c.from) << c.what;
    std::size_t skipped = 0;
    // One more than the size for the end byte. In the second case the lines are 37 and 35
    // characters, so the text starts at 38 + 36 = 74.
    for (std::size_t i = 0; i < c.skippedLines; ++i) skipped += c.lines[i].size() + 1;
    EXPECT_EQ(full.TextStart, skipped) << c.what;
  }
  // A header line that is the whole text, with no line end.
  const TFullHeader only = FullHeader(h, "Subject: Re: Favorite fast food items, alone", nullptr);
  EXPECT_EQ(only.Subject, "Re: Favorite fast food items, alone");
  // 9 characters of key and 35 of value: the start is the end of the string, with no line end
  // counted that isn't there.
  EXPECT_EQ(only.TextStart, 44u);
}

TEST(FullHeader, RealPackets) {
  test::TempDir hispa;
  if (!test::UnzipPacket(test::FixturePath("qwk-real/HISPAMSX.QWK"), hispa.path())) {
    TOVRIK_MISSING_PEER("Info-ZIP unzip is not installed");
  }
  const THeadersFile headers = THeadersFile::Load(hispa.path());
  EXPECT_EQ(headers.Size(), 1880u);  // every message in an index file
  TMessageFile messages(hispa.path());

  // Block 181: "Re: Favorite fast food items", in HEADERS.DAT and in a line at
  // the start of its text, followed by the text itself.
  MessageLocation m = LocateMessage(messages, 181);
  ASSERT_TRUE(m.Found);
  std::string text = ReadMessageText(messages, m);
  TFullHeader full = FullHeader(m.Header, text, headers.Find(181));
  EXPECT_EQ(full.Subject, "Re: Favorite fast food items");
  EXPECT_EQ(full.From, "Accession");
  EXPECT_EQ(full.To, "Nightfox");
  // The start lies past the header lines and the empty line after them, right on the first word of
  // the text.
  EXPECT_EQ(text.substr(full.TextStart, 13), "Hey Nightfox!");
  // 0x980: a reply, with its link and the writer's zone.
  const THeaderValues* reply = headers.Find(0x980 / 128 + 1);
  // Offset 0x980 is 2432 bytes, 19 whole blocks, so the header is block 20.
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->MessageId, "<69557D83.38206.dove-general@endofthelinebbs.com>");
  ASSERT_TRUE(reply->InReplyTo);
  EXPECT_TRUE(reply->InReplyTo->starts_with("<69539B18.848.dovenet_2001@")) << *reply->InReplyTo;
  ASSERT_TRUE(reply->WhenWritten);
  EXPECT_EQ(reply->WhenWritten->OffsetMinutes, -360);
  EXPECT_TRUE(reply->Flowed);
  EXPECT_FALSE(reply->Utf8);
  EXPECT_EQ(FullHeader(m.Header, text).Subject, "Re: Favorite fast food items") << "from the text alone";

  // Block 2: HEADERS.DAT names a second "Sender" among the mail headers it
  // carries; the first is the writer's.
  m = LocateMessage(messages, 2);
  text = ReadMessageText(messages, m);
  full = FullHeader(m.Header, text, headers.Find(2));
  EXPECT_EQ(full.Subject, "[hispamsx] MSX Collections");
  EXPECT_EQ(full.From, "mdblanco.br");

  // Block 10874: the HEADERS.DAT subject runs on into the text after a line end.
  m = LocateMessage(messages, 10874);
  full = FullHeader(m.Header, ReadMessageText(messages, m), headers.Find(10874));
  EXPECT_EQ(full.Subject, "Re: Alternatives to Quicken 2013");

  // Every message, header by header: 703 of the 2,037 begin with header lines,
  // none is left in the text, and every full value begins with its field.
  int withLines = 0, walked = 0;
  // Block 1 holds no message, so the walk starts at 2. The loop header has no step because each
  // pass moves on by a different amount.
  for (int64_t b = 2; b <= messages.BlockCount();) {
    const QwkBlock header = messages.ReadBlock(b);
    const int32_t count = HeaderBlockCount(header);
    // A block without a usable count is no header. Going on by one block finds the next header;
    // adding a count of zero or less would never get there.
    if (count <= 0) {
      ++b;
      continue;
    }
    ++walked;
    // The location is put together from what the walk already has, as block, header and count are
    // known here. There are more headers than sections (2,037 against 1,880), so some messages go
    // to FullHeader with nothing listed.
    text = ReadMessageText(messages, MessageLocation{true, b, header, count});
    full = FullHeader(header, text, headers.Find(b));
    if (full.TextStart > 0) {
      ++withLines;
      // Checked only where lines were taken out. A message whose first line looks like a header
      // line but does not extend its field keeps it as text.
      const std::string rest = text.substr(full.TextStart);
      for (const char* key : {"Subject: ", "To: ", "From: "}) EXPECT_FALSE(rest.starts_with(key)) << b;
    }
    for (const auto& [value, field] : {std::pair{full.Subject, QwkHeader::Subject}, std::pair{full.To, QwkHeader::To},
                                       std::pair{full.From, QwkHeader::From}}) {
      EXPECT_TRUE(StartsWithIgnoringCase(value, HeaderFieldValue(header, field))) << b << ": " << value;
    }
    // The count includes the header block, so this lands on the next header.
    b += count;
  }
  EXPECT_EQ(walked, 2037);
  EXPECT_EQ(withLines, 703);

  // A second board's software: the full subject only in HEADERS.DAT.
  test::TempDir v3;
  ASSERT_TRUE(test::UnzipPacket(test::FixturePath("qwk-real/vision3/TESTBBS.QWK"), v3.path()));
  TMessageFile v3messages(v3.path());
  m = LocateMessage(v3messages, 2);
  // The parsed HEADERS.DAT is a temporary, so the pointer from Find is used only within this
  // statement.
  full = FullHeader(m.Header, ReadMessageText(v3messages, m), THeadersFile::Load(v3.path()).Find(2));
  // 30 characters, five more than the field can hold, so it cannot have come from the header
  // block.
  EXPECT_EQ(full.Subject, "This is a very long subject!!!");
  EXPECT_EQ(full.From, "Felonius");
  EXPECT_EQ(full.TextStart, 0u);
}

}  // namespace
}  // namespace tovrik
