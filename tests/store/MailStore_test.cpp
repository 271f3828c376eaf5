/*
 * Imports packets into a mail store in a temporary folder and checks what the store then answers
 * about them. Some tests use a large real packet with known figures, others write small packets
 * whose numbers, subjects and dates bring out one rule. Id turns a BBS, conference and message
 * number into the store's own id, which the calls for marks, messages and threads take, so the
 * import has to come first. The last test opens no store and only works out where the database
 * file belongs.
 */
#include "store/MailStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "store/StoreTestSupport.h"

namespace tovrik {
namespace {

using test::Hispamsx;
using test::Numbered;
using test::TempDir;
using test::TestPacket;

// A message that is not found is recorded as a failure and gives 0, so the test goes on and shows
// its other results too.
int64_t Id(TMailStore& store, const std::string& bbs, int32_t conf, int32_t number) {
  const auto id = store.FindMessage(bbs, conf, number);
  EXPECT_TRUE(id) << bbs << " " << conf << " #" << number;
  return id.value_or(0);
}

// Maps each conference number to its pair of unread and total messages. Packet 0 sets no limit;
// another value counts only the messages that packet carries.
std::map<int32_t, std::pair<int64_t, int64_t>> Counts(TMailStore& store, const std::string& bbs, int64_t packet = 0) {
  std::map<int32_t, std::pair<int64_t, int64_t>> counts;
  for (const TConferenceCount& c : store.UnreadCounts(bbs, packet)) counts[c.Conference] = {c.Unread, c.Total};
  return counts;
}

TEST(MailStoreImport, KeepsEveryMessageOfARealPacketOnce) {
  TempDir dir;
  TMailStore store(dir / "tovrik.db");
  const TImportResult first = store.Import(Hispamsx());
  EXPECT_EQ(first.BbsId, "HISPAMSX");
  EXPECT_EQ(first.Messages, 2037);
  EXPECT_EQ(first.Added, 2037);
  // The commit's checkpoint moved the import from the log into the database
  // (a read left open would have kept it all in an ever-growing log).
  EXPECT_GT(std::filesystem::file_size(dir / "tovrik.db"), 2'000'000u);
  // The same packet again, and from its unpacked folder, adds nothing.
  EXPECT_EQ(store.Import(Hispamsx()).Added, 0);
  EXPECT_EQ(store.MessageCount(), 2037);

  // The grid's conferences count what their index files list (the 157 votes
  // are in none); each count as the packet's notes give it.
  const auto counts = Counts(store, "HISPAMSX");
  // Nothing has been read yet, so the unread count equals the total.
  EXPECT_EQ(counts.at(4001), std::make_pair(int64_t{837}, int64_t{837}));
  EXPECT_EQ(counts.at(2001), std::make_pair(int64_t{1}, int64_t{1}));
  // An empty conference still needs its entry, since at() throws for a missing key.
  EXPECT_EQ(counts.at(4016).second, 0);
  int64_t listed = 0;
  for (const auto& [conf, count] : counts) listed += count.second;
  // 2037 messages less the 157 votes leaves 1880.
  EXPECT_EQ(listed, 1880);

  // A message with its full header values, the writer's time and zone, its
  // reply link and the text bytes as stored.
  const auto m = store.Message(Id(store, "HISPAMSX", 2001, 488));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ConferenceName, "Mailing [ES] HispaMSX mail-list");
  EXPECT_EQ(m->From, "mdblanco.br");
  EXPECT_EQ(m->To, "HispaMSX");
  EXPECT_EQ(m->Subject, "[hispamsx] MSX Collections");
  EXPECT_EQ(m->Written, "2026-01-16 03:05:15");
  // The zone is kept in minutes from UTC: -480 is eight hours behind.
  EXPECT_EQ(m->OffsetMinutes, -480);
  EXPECT_EQ(m->MessageId, "<350f3cc0-3ddf-4e8e-8875-d33c9e7d0e98n@googlegroups.com>");
  EXPECT_FALSE(m->Read);
  // The body keeps the whole 128-byte blocks of the QWK format, padding included.
  EXPECT_EQ(m->Body.size() % 128, 0u);
  EXPECT_NE(m->Text().find("MSX"), std::string::npos);
  // 0xE3 ends a line in QWK text; it may stand in the stored body but not in what Text() returns.
  EXPECT_EQ(m->Text().find('\xE3'), std::string::npos);

  // A message posted to two conferences with one Message-ID is in both.
  EXPECT_TRUE(store.FindMessage("HISPAMSX", 4001, 8409));
  EXPECT_TRUE(store.FindMessage("HISPAMSX", 4002, 7225));
}

TEST(MailStoreImport, ALaterPacketAddsOnlyItsNewMessagesAndMarksSurvive) {
  TempDir dir;
  TestPacket first;
  first.Conferences = {{"1", "One", {Numbered("1", "a"), Numbered("2", "b"), Numbered("3", "c")}},
                       {"2", "Two", {Numbered("1", "d"), Numbered("2", "e")}},
                       {"3", "Three", {}}};
  first.Write(dir / "p1");
  {
    // This store is closed at the end of the block, so the marks checked later must come from the
    // database file and not from memory.
    TMailStore store(dir / "tovrik.db");
    EXPECT_EQ(store.Import(dir / "p1").Added, 5);
    store.SetRead(Id(store, "TESTBBS", 1, 1), true);
    // ToggleRead returns the new state: true for a message that was unread, and false when the
    // same message is toggled a second time.
    EXPECT_TRUE(store.ToggleRead(Id(store, "TESTBBS", 1, 2)));
    EXPECT_TRUE(store.ToggleRead(Id(store, "TESTBBS", 2, 1)));
    EXPECT_FALSE(store.ToggleRead(Id(store, "TESTBBS", 2, 1)));
    EXPECT_FALSE(store.IsRead(Id(store, "TESTBBS", 2, 1)));
  }
  // A restart, then the next packet of the BBS repeats message 3 and brings 4.
  TestPacket second = first;
  second.Conferences = {{"1", "One", {Numbered("3", "c"), Numbered("4", "f")}}, {"2", "Two", {}}, {"3", "Three", {}}};
  second.Write(dir / "p2");
  TMailStore store(dir / "tovrik.db");
  const TImportResult later = store.Import(dir / "p2");
  EXPECT_EQ(later.Added, 1);
  // Zero would mean no packet limit in the calls below, so a real packet must have another id.
  EXPECT_NE(later.PacketId, 0);
  EXPECT_TRUE(store.IsRead(Id(store, "TESTBBS", 1, 1)));
  EXPECT_TRUE(store.IsRead(Id(store, "TESTBBS", 1, 2)));
  const auto counts = Counts(store, "TESTBBS");
  // Conference 1 now holds messages 1 to 4 with 1 and 2 read, which leaves 2 unread of 4. In
  // conference 2 the one mark was toggled back, so both messages are unread.
  EXPECT_EQ(counts.at(1), std::make_pair(int64_t{2}, int64_t{4}));
  EXPECT_EQ(counts.at(2), std::make_pair(int64_t{2}, int64_t{2}));
  EXPECT_EQ(counts.at(3), std::make_pair(int64_t{0}, int64_t{0}));

  const auto list = store.ConferenceList("TESTBBS", 1);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Number, 1);
  EXPECT_TRUE(list[0].Read);
  EXPECT_EQ(list[3].Number, 4);
  EXPECT_FALSE(list[3].Read);
  EXPECT_EQ(list[3].Subject, "f");
  EXPECT_EQ(list[3].From, "SYSOP");
  EXPECT_EQ(list[3].Written, "1999-12-31 23:59:00");
  // After the packet come the number of rows to skip and the most to return: skipping 1 and taking
  // 2 from messages 1 to 4 gives 2 and 3.
  const auto page = store.ConferenceList("TESTBBS", 1, 0, 1, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].Number, 2);
  EXPECT_EQ(page[1].Number, 3);

  // Limited to the later packet: only its two messages of conference 1.
  const auto inLater = Counts(store, "TESTBBS", later.PacketId);
  // Message 3 counts here although the first packet added it, because the later packet carries it
  // as well.
  EXPECT_EQ(inLater.at(1), std::make_pair(int64_t{2}, int64_t{2}));
  EXPECT_EQ(inLater.at(2), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(store.ConferenceList("TESTBBS", 1, later.PacketId).size(), 2u);
  EXPECT_EQ(store.FirstUnread("TESTBBS", 1, later.PacketId)->Number, 3);
  // Nothing follows message 4 within the packet and its other conferences are empty, so the search
  // comes round to message 3. Without the packet limit, conference 2 still has unread messages and
  // comes first.
  const auto round = store.NextUnread("TESTBBS", 1, 4, later.PacketId);
  ASSERT_TRUE(round);
  EXPECT_EQ(std::make_pair(round->Conference, round->Number), std::make_pair(1, 3));
  EXPECT_EQ(store.NextUnread("TESTBBS", 1, 4)->Conference, 2);

  // The reader finds the message it shows by packet and header block too.
  const auto blocks = second.Write(dir / "p2");
  EXPECT_EQ(store.MessageAt(later.PacketId, blocks[0][1]), Id(store, "TESTBBS", 1, 4));
  const auto place = store.PlaceOf(Id(store, "TESTBBS", 1, 4));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->HeaderBlock, blocks[0][1]);
  EXPECT_EQ(store.HeaderBlockIn(later.PacketId, Id(store, "TESTBBS", 1, 4)), blocks[0][1]);
  // Message 1 is in the store but not in the later packet, so it has no header block there.
  EXPECT_FALSE(store.HeaderBlockIn(later.PacketId, Id(store, "TESTBBS", 1, 1)));
  EXPECT_EQ(std::filesystem::path(place->PacketPath).filename(), "p2");
}

// HEADERS.DAT giving each message of the packet's first conference a Message-ID.
void WriteMessageIds(const std::filesystem::path& dir, const std::vector<int>& blocks,
                     const std::vector<std::string>& ids) {
  // The ids pair with the blocks by position, so there must be at least as many ids as blocks.
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    char section[32];
    // A section is named by the header's byte offset in hexadecimal, while blocks count from 1 in
    // units of 128 bytes: block 2 gives (2 - 1) * 128 = 128, written as [80].
    std::snprintf(section, sizeof section, "[%x]\n", (blocks[i] - 1) * 128);
    // The parentheses make a std::string first; a char array and a literal cannot be added to each
    // other.
    text += section + ("Message-ID: " + ids[i] + "\n\n");
  }
  test::WriteFile(dir / "HEADERS.DAT", text);
}

TEST(MailStoreImport, AMessageIdIsTheKeyWhereThePacketGivesOne) {
  TempDir dir;
  TestPacket first;
  first.Conferences = {{"1", "One", {Numbered("5", "a"), Numbered("6", "b")}}};
  // The packet is written while the arguments are evaluated, so its blocks are known before
  // HEADERS.DAT is put beside it.
  WriteMessageIds(dir / "p1", first.Write(dir / "p1")[0], {"<a@x>", "<b@x>"});
  // The BBS renumbered: <a@x> is now 9, and 6 is a new message <c@x>.
  TestPacket second;
  second.Conferences = {{"1", "One", {Numbered("9", "a"), Numbered("6", "c")}}};
  const std::vector<int> blocks = second.Write(dir / "p2")[0];
  WriteMessageIds(dir / "p2", blocks, {"<a@x>", "<c@x>"});
  TMailStore store(dir / "tovrik.db");
  EXPECT_EQ(store.Import(dir / "p1").Added, 2);
  store.SetRead(Id(store, "TESTBBS", 1, 5), true);
  const TImportResult later = store.Import(dir / "p2");
  // Only <c@x> is new: <a@x> is recognised under its new number 9, and <c@x> is not taken for the
  // old message 6, whose id is <b@x>. That makes 2 + 1 = 3 messages.
  EXPECT_EQ(later.Added, 1);
  EXPECT_EQ(store.MessageCount(), 3);
  // The renumbered message keeps its mark; the reader finds it by its block.
  const auto a = store.MessageAt(later.PacketId, blocks[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(store.Message(*a)->MessageId, "<a@x>");
  EXPECT_TRUE(store.IsRead(*a));
}

TEST(MailStoreImport, AWorkerThreadImportsWhileTheInterfaceReads) {
  TempDir dir;
  // Fetched before the thread starts, so the worker only has to import it.
  const TScannedPacket& packet = Hispamsx();
  TMailStore ui(dir / "tovrik.db");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The worker opens a store of its own on the same file; the two threads share the database but
    // no store object.
    TMailStore own(dir / "tovrik.db");
    own.Import(packet);
    done = true;
  });
  // The interface's connection reads on meanwhile and sees all of the packet
  // or none of it.
  std::set<int64_t> seen;
  while (!done) seen.insert(ui.MessageCount());
  worker.join();
  // Counted once more after the join, so the finished import is seen even if the loop never ran
  // after the commit.
  seen.insert(ui.MessageCount());
  // The set is sorted, so its last element is the highest count seen.
  EXPECT_EQ(*seen.rbegin(), 2037);
  for (int64_t n : seen) EXPECT_TRUE(n == 0 || n == 2037) << n;
}

TEST(MailStoreNavigation, UnreadGoesOnAcrossConferencesAndRoundToTheStart) {
  TempDir dir;
  TestPacket p;
  p.Conferences = {{"5", "Five", {Numbered("10", "a"), Numbered("11", "b")}},
                   {"2", "Two", {Numbered("1", "c")}},
                   {"9", "Nine", {}},
                   {"7", "Seven", {Numbered("3", "d"), Numbered("4", "e")}}};
  p.Write(dir / "p");
  TMailStore store(dir / "tovrik.db");
  store.Import(dir / "p");
  // With these two marks the unread messages are 11 in conference 5, 1 in conference 2 and 4 in
  // conference 7.
  store.SetRead(Id(store, "TESTBBS", 5, 10), true);
  store.SetRead(Id(store, "TESTBBS", 7, 3), true);

  // Turns an empty result into (-1, -1), so that finding nothing can be compared like a place.
  auto at = [](const std::optional<TStoredRef>& ref) {
    return ref ? std::make_pair(ref->Conference, ref->Number) : std::make_pair(-1, -1);
  };
  EXPECT_EQ(at(store.FirstUnread("TESTBBS", 5)), std::make_pair(5, 11));
  EXPECT_EQ(at(store.FirstUnread("TESTBBS", 9)), std::make_pair(-1, -1));
  // The control file's order (5, 2, 9, 7), not the numbers' order.
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 5, 10)), std::make_pair(5, 11));
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 5, 11)), std::make_pair(2, 1));
  // Passes over the empty conference 9 and the read message 3 of conference 7.
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 2, 1)), std::make_pair(7, 4));
  // Conference 7 is the last in the packet's order, so the search goes round to conference 5,
  // where 10 is read and 11 is not.
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 7, 4)), std::make_pair(5, 11));
  store.SetRead(Id(store, "TESTBBS", 5, 11), true);
  store.SetRead(Id(store, "TESTBBS", 2, 1), true);
  // Message 4 of conference 7 is the only unread one left, and the message the search starts from
  // is not offered again.
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 7, 4)), std::make_pair(-1, -1));
  EXPECT_EQ(at(store.NextUnread("TESTBBS", 5, 10)), std::make_pair(7, 4));
  EXPECT_EQ(at(store.NextUnread("OTHER", 5, 10)), std::make_pair(-1, -1));
}

TEST(MailStoreThreads, FollowsReplyLinksOfARealPacket) {
  TempDir dir;
  TMailStore store(dir / "tovrik.db");
  store.Import(Hispamsx());
  // 4001: #7716 and #7718 answer #7707; #7740 answers #7716, #7736 #7718.
  const int64_t m7707 = Id(store, "HISPAMSX", 4001, 7707), m7716 = Id(store, "HISPAMSX", 4001, 7716),
                m7718 = Id(store, "HISPAMSX", 4001, 7718), m7736 = Id(store, "HISPAMSX", 4001, 7736),
                m7740 = Id(store, "HISPAMSX", 4001, 7740);
  // No message gives 0, which keeps a missing link apart from the ids compared below.
  auto id = [](const std::optional<TStoredRef>& ref) { return ref ? ref->Id : 0; };
  EXPECT_EQ(id(store.Answered(m7716)), m7707);
  EXPECT_EQ(id(store.Answered(m7718)), m7707);
  EXPECT_EQ(id(store.Answered(m7740)), m7716);
  EXPECT_EQ(id(store.Answered(m7736)), m7718);
  // By date written: 7716 (19:42), 7718 (21:38), 7736 (08:35 the next day), 7740.
  EXPECT_EQ(id(store.NextInThread(m7716)), m7718);
  EXPECT_EQ(id(store.NextInThread(m7718)), m7736);
  EXPECT_EQ(id(store.NextInThread(m7736)), m7740);
}

TEST(MailStoreThreads, WithoutReplyLinksTheSubjectLinksThem) {
  TempDir dir;
  TestPacket p;
  // Gives a numbered message its own date, so that the order of writing can differ from the order
  // of numbers.
  auto dated = [](std::string number, std::string subject, std::string date) {
    auto m = Numbered(std::move(number), std::move(subject));
    m.Date = std::move(date);
    return m;
  };
  // Message 3 is written after message 4, so a thread ordered by number would fail below. The
  // subjects differ in letter case and in how many reply prefixes they carry, and must still count
  // as one.
  p.Conferences = {{"1", "One", {dated("1", "Pizza", "01-01-24"), dated("2", "Other", "01-02-24"),
                                 dated("3", "RE: re: pizza", "01-04-24"), dated("4", "Re: Pizza", "01-03-24")}},
                   {"2", "Two", {dated("1", "Re: Pizza", "01-05-24")}}};
  p.Write(dir / "p");
  TMailStore store(dir / "tovrik.db");
  store.Import(dir / "p");
  const int64_t first = Id(store, "TESTBBS", 1, 1), third = Id(store, "TESTBBS", 1, 3),
                fourth = Id(store, "TESTBBS", 1, 4);
  auto id = [](const std::optional<TStoredRef>& ref) { return ref ? ref->Id : 0; };
  EXPECT_EQ(id(store.Answered(first)), 0);
  // Without links, a message answers the one written just before it under the same subject: 4
  // answers 1, and 3 answers 4 rather than the thread's first message.
  EXPECT_EQ(id(store.Answered(fourth)), first);
  EXPECT_EQ(id(store.Answered(third)), fourth);
  EXPECT_EQ(id(store.NextInThread(first)), fourth);
  EXPECT_EQ(id(store.NextInThread(fourth)), third);
  EXPECT_EQ(id(store.NextInThread(third)), 0);  // conference 2's answer is another thread
  EXPECT_EQ(id(store.Answered(Id(store, "TESTBBS", 2, 1))), 0);
}

TEST(MailStoreSearch, FindsWordsPhrasesAndNamesWithinScopes) {
  TempDir dir;
  TMailStore store(dir / "tovrik.db");
  store.Import(Hispamsx());
  TestPacket own;
  // Only Ana's message holds the words searched for below; Bob's is there to be left out.
  own.Conferences = {{"1", "One", {Numbered("1", "MSX news", "Nuevas colecciones de juegos", "Ana"),
                                   Numbered("2", "Other", "nothing here", "Bob")}}};
  own.Write(dir / "p");
  const TImportResult mine = store.Import(dir / "p");

  // Searches everything unless told otherwise; the BBS, conference and packet matter only to the
  // scopes that use them.
  auto search = [&](const std::string& query, TSearchScope scope = TSearchScope::Everything,
                    const std::string& bbs = {}, int32_t conf = 0, int64_t packet = 0) {
    TSearchRequest r;
    r.Query = query;
    r.Scope = scope;
    r.BbsId = bbs;
    r.Conference = conf;
    r.PacketId = packet;
    return store.Search(r);
  };
  const auto hits = search("msx collections");
  ASSERT_FALSE(hits.empty());
  bool found = false;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i) {
      EXPECT_LT(hits[i].Id, hits[i - 1].Id);  // newest first
    }
    if (hits[i].Number == 488 && hits[i].Conference == 2001) {
      found = true;
      EXPECT_EQ(hits[i].BbsId, "HISPAMSX");
      EXPECT_EQ(hits[i].ConferenceName, "Mailing [ES] HispaMSX mail-list");
      EXPECT_EQ(hits[i].From, "mdblanco.br");
      EXPECT_EQ(hits[i].Written, "2026-01-16 03:05:15");
      // The subject is "[hispamsx] MSX Collections". Two spans, the first of them exactly "MSX",
      // show that whole words are marked and not the msx inside hispamsx.
      ASSERT_EQ(hits[i].SubjectSpans.size(), 2u);
      EXPECT_EQ(hits[i].Subject.substr(hits[i].SubjectSpans[0].Offset, hits[i].SubjectSpans[0].Length), "MSX");
      // The spans count from the start of Text() and not of the stored body, so they must be cut
      // from the same string. FoldWord evens out letter case before the comparison.
      const std::string text = store.Message(hits[i].Id)->Text();
      ASSERT_FALSE(hits[i].TextSpans.empty());
      for (const TTextSpan& s : hits[i].TextSpans) {
        const std::string word = FoldWord(text.substr(s.Offset, s.Length));
        EXPECT_TRUE(word == "msx" || word == "collections") << word;
      }
    }
  }
  EXPECT_TRUE(found);

  // Accents and letter case do not matter; the scopes narrow.
  EXPECT_EQ(search("COLECCIÓNES").size(), search("colecciones").size());
  EXPECT_EQ(search("colecciones juegos", TSearchScope::Packet, {}, 0, mine.PacketId).size(), 1u);
  // Ana's message is the only hit outside the real packet's BBS, so narrowing to that BBS loses
  // exactly one.
  EXPECT_EQ(search("colecciones juegos", TSearchScope::Bbs, "HISPAMSX").size(),
            search("colecciones juegos").size() - 1);
  const auto in2001 = search("msx collections", TSearchScope::Conference, "HISPAMSX", 2001);
  ASSERT_EQ(in2001.size(), 1u);
  EXPECT_EQ(in2001[0].Number, 488);
  for (const TSearchHit& hit : search("msx", TSearchScope::Conference, "HISPAMSX", 4001))
    EXPECT_EQ(hit.Conference, 4001);
  // The prefix binds only the word attached to it: ana must be in the sender's name, while msx may
  // stand elsewhere, here in the subject.
  EXPECT_EQ(search("from:ana msx", TSearchScope::Bbs, "TESTBBS").size(), 1u);
  EXPECT_EQ(search("from:bob msx", TSearchScope::Bbs, "TESTBBS").size(), 0u);
  EXPECT_EQ(search("subject:\"msx news\"", TSearchScope::Bbs, "TESTBBS").size(), 1u);
  // A quoted phrase keeps its word order, so the reversed words find nothing although the message
  // contains both.
  EXPECT_EQ(search("\"news msx\"", TSearchScope::Bbs, "TESTBBS").size(), 0u);
  // A star at the end matches the start of a word, so juego* finds juegos.
  EXPECT_EQ(search("juego*", TSearchScope::Bbs, "TESTBBS").size(), 1u);

  TSearchRequest limited;
  limited.Query = "the";
  limited.Limit = 7;
  // Exactly 7 shows both that the limit cuts the list off and that there were enough hits to cut.
  EXPECT_EQ(store.Search(limited).size(), 7u);

  // What a user may type never reaches the database as syntax.
  for (const char* query : {"\"", "a\" OR \"b", "NEAR(msx", "msx) OR (1=1", "*", "subject:", "'; DROP TABLE message; --",
                            "{from_name}:x", "^msx", "msx + -collections"}) {
    // What these queries find is left open; they only have to come back without an exception.
    EXPECT_NO_THROW(search(query)) << query;
  }
  // The real packet's 2037 messages and the 2 written here are all still there after those
  // queries.
  EXPECT_EQ(store.MessageCount(), 2039);
}

// The database lies beside the settings when these are in the program's own folder, and otherwise
// in a tovrik folder under the user's data folder.
TEST(StorePathTest, BesideTheSettingsOrInTheDataFolder) {
  struct Case {
    // xdg may be null, as in the last case.
    const char *settings, *program, *xdg, *home, *expected;
  } cases[] = {
      {"/opt/t/", "/opt/t", "/x", "/home/u", "/opt/t/tovrik.db"},
      {"/home/u/.config/tovrik/", "/usr/bin", "/x/data", "/home/u", "/x/data/tovrik/tovrik.db"},
      {"/home/u/.config/tovrik/", "/usr/bin", "relative", "/home/u", "/home/u/.local/share/tovrik/tovrik.db"},
      {"/home/u/.config/tovrik/", "/usr/bin", nullptr, "/home/u", "/home/u/.local/share/tovrik/tovrik.db"},
  };
  // The first case matches although only the settings path ends in a slash, and xdg is then
  // ignored. In the others an absolute xdg is used, while a relative or null one gives way to
  // .local/share under home.
  for (const Case& c : cases) EXPECT_EQ(StorePath(c.settings, c.program, c.xdg, c.home), c.expected) << c.expected;
}

}  // namespace
}  // namespace tovrik
