// tovrik-cli store import PACKET.QWK|DIR: a packet into the mail store.
// tovrik-cli store search QUERY [--bbs ID] [--conf N] [--packet ID] [--limit N]:
//   one tab-separated line per hit (date, BBS, conference, number, From,
//   Subject), newest first.
// tovrik-cli store unread: unread and listed messages per conference (BBS,
//   conference, name, unread, total) of the conferences that have messages.
// --db FILE (anywhere) names the store; without it, the program's own tovrik.db.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cli/CliCommand.h"
#include "qwk/QWKControl.h"
#include "store/MailStore.h"
#include "store/PacketScan.h"

namespace {

using namespace tovrik;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tovrik-cli store import PACKET.QWK|DIR [--db FILE]\n"
    "       tovrik-cli store search QUERY [--bbs ID] [--conf N] [--packet ID] [--limit N] [--db FILE]\n"
    "       tovrik-cli store unread [--db FILE]\n";

// Status 2 stands for a command line that was not accepted; 1 is kept for failures met while
// working on a packet or the store.
int Usage(TCliContext& ctx) {
  ctx.Err << kUsage;
  return 2;
}

// At most nine characters are taken, so a result is no larger than 999999999 and the casts to int
// and int32_t in Search keep its value; "1234567890" gives nullopt.
std::optional<int64_t> Number(const std::string& text) {
  if (!IsPlainDecimal(text) || text.size() > 9) return std::nullopt;
  return LeadingNumber(text);
}

int Import(TCliContext& ctx, TMailStore& store, const std::string& packet) {
  std::error_code ec;
  // The error_code overloads do not throw: a path that cannot be examined counts as neither folder
  // nor file and ends in the message below.
  const bool folder = fs::is_directory(packet, ec);
  if (!folder && !fs::is_regular_file(packet, ec)) {
    ctx.Err << "store: " << packet << ": no such packet or folder\n";
    return 1;
  }
  TImportOptions options;
  options.PacketPath = fs::absolute(packet).string();
  TScannedPacket scanned;
  try {
    scanned = folder ? ScanPacket(packet) : ScanPacketFile(packet);
  } catch (const EStoreError&) {
    // Store failures pass on to StoreCommand's handler. The first matching handler wins, so this
    // one stands before the general one, which puts the packet's path in its message.
    throw;
  } catch (const std::exception& e) {
    ctx.Err << "store: " << packet << ": " << e.what() << "\n";
    return 1;
  }
  const TImportResult result = store.Import(scanned, options);
  // Problems go to the error stream and leave the exit status at 0, so the summary line on the
  // output stays parseable.
  for (const std::string& problem : result.Problems) ctx.Err << "store: " << problem << "\n";
  ctx.Out << result.BbsId << "\t" << result.Messages << " messages\t" << result.Added << " new\n";
  return 0;
}

// The first word that is not one of the four options is the query and a second one is a usage
// error, so a query of several words has to arrive as one quoted argument. A repeated option keeps
// its last value.
int Search(TCliContext& ctx, TMailStore& store, const std::vector<std::string>& args) {
  TSearchRequest request;
  request.WithSpans = false;
  std::optional<int64_t> conference;
  bool haveQuery = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--bbs" || a == "--conf" || a == "--packet" || a == "--limit") {
      if (i + 1 == args.size()) return Usage(ctx);
      const std::string& value = args[++i];
      if (a == "--bbs") {
        request.BbsId = value;
        continue;
      }
      const auto n = Number(value);
      if (!n) {
        ctx.Err << "store: " << a << " needs a number, not \"" << value << "\"\n";
        return 2;
      }
      if (a == "--conf") conference = *n;
      if (a == "--packet") request.PacketId = *n;
      if (a == "--limit") request.Limit = static_cast<int>(*n);
    } else if (!haveQuery) {
      request.Query = a;
      haveQuery = true;
    } else {
      return Usage(ctx);
    }
  }
  if (!haveQuery) return Usage(ctx);
  // Testing the optional, not its number, lets --conf 0 count as given. An empty --bbs value
  // counts as missing.
  if (conference && request.BbsId.empty()) {
    ctx.Err << "store: --conf needs --bbs\n";
    return 2;
  }
  // The narrowest choice wins: with --bbs X --conf 3 --packet 7 the scope is Packet and the
  // conference number is not passed on. With none of them the request keeps its default scope.
  if (request.PacketId) {
    request.Scope = TSearchScope::Packet;
  } else if (conference) {
    request.Scope = TSearchScope::Conference;
    request.Conference = static_cast<int32_t>(*conference);
  } else if (!request.BbsId.empty()) {
    request.Scope = TSearchScope::Bbs;
  }
  // A query that parses to no terms is refused with a message, so it cannot be mistaken for a
  // search without hits.
  if (ParseSearchQuery(request.Query).empty()) {
    ctx.Err << "store: nothing to search for in \"" << request.Query << "\"\n";
    return 2;
  }
  for (const TSearchHit& hit : store.Search(request)) {
    ctx.Out << hit.Written << "\t" << hit.BbsId << "\t" << hit.Conference << "\t" << hit.Number << "\t" << hit.From
            << "\t" << hit.Subject << "\n";
  }
  return 0;
}

int Unread(TCliContext& ctx, TMailStore& store) {
  for (const TConferenceCount& c : store.UnreadCounts()) {
    // The test is on the total, so a conference whose messages are all read is still listed, with
    // 0 unread.
    if (c.Total == 0) continue;
    ctx.Out << c.BbsId << "\t" << c.Conference << "\t" << c.Name << "\t" << c.Unread << "\t" << c.Total << "\n";
  }
  return 0;
}

// Taking --db out first lets it stand anywhere: "--db my.db search foo" leaves "search" and "foo".
// A second --db, or one without a value, is a usage error.
int StoreCommand(TCliContext& ctx) {
  std::vector<std::string> args;
  std::optional<std::string> db;
  for (std::size_t i = 0; i < ctx.Args.size(); ++i) {
    if (ctx.Args[i] == "--db") {
      if (i + 1 == ctx.Args.size() || db) return Usage(ctx);
      db = ctx.Args[++i];
    } else {
      args.push_back(ctx.Args[i]);
    }
  }
  if (args.empty()) return Usage(ctx);
  const std::string command = args[0];
  args.erase(args.begin());
  // The shape of the command is checked before the store is opened, so a mistyped command does not
  // touch it. Search checks its own arguments later.
  if (!(command == "import" && args.size() == 1) && command != "search" && !(command == "unread" && args.empty()))
    return Usage(ctx);
  try {
    // Constructed inside the try, so a failure to open is reported like any other, with status 1.
    TMailStore store(db ? fs::path(*db) : DefaultStorePath());
    if (command == "import") return Import(ctx, store, args[0]);
    if (command == "search") return Search(ctx, store, args);
    return Unread(ctx, store);
  } catch (const EStoreError& e) {
    ctx.Err << "store: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    ctx.Err << "store: " << e.what() << "\n";
    return 1;
  }
}

tovrik::TCliCommand reg("store",
                        "store import PACKET.QWK|DIR [--db FILE] | store search QUERY [--bbs ID] [--conf N] "
                        "[--packet ID] [--limit N] [--db FILE] | store unread [--db FILE]",
                        "keep a packet's messages in the mail store, search it, or count its unread messages",
                        StoreCommand);

}  // namespace
