// The mail store's search on a large store: the first 100 hits of two-word
// queries (p50, p99), against grep -c and ripgrep over the same texts as plain
// files; the store's size per MB of text, and the search's peak memory.
//   store_search_bench [--messages N] [--dir DIR]   run from the project root
// The store of N messages (default 1,000,000, each the text of two of the real
// packet's messages: about 2 GB of text) is made once into DIR (default
// build-bench/store-bench/) with the texts as plain files beside it, and reused;
// TOVRIK_STORE_BENCH_MESSAGES and TOVRIK_STORE_BENCH_DIR set the same. Other
// arguments (those scripts/bench.sh passes to every benchmark) are ignored.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StoreCorpus.h"
#include "store/MailStore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovrik;
using Clock = std::chrono::steady_clock;

constexpr int kPacketMessages = 10000;
constexpr int kTextsPerMessage = 2;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TCorpusInfo {
  int64_t Messages = 0;
  int64_t TextBytes = 0;
};

// Makes the store and the plain files once; a marker file says they are whole.
TCorpusInfo MakeCorpus(const fs::path& dir, int64_t messages) {
  const fs::path marker = dir / "complete";
  TCorpusInfo info;
  if (std::ifstream in(marker); in >> info.Messages >> info.TextBytes && info.Messages == messages) return info;
  std::cerr << "making a store of " << messages << " messages in " << dir << " (once)\n";
  fs::remove_all(dir);
  fs::create_directories(dir / "texts");
  TMailStore store(dir / "store.db");
  const auto start = Clock::now();
  info.Messages = messages;
  for (int64_t p = 0; p * kPacketMessages < messages; ++p) {
    const int count = static_cast<int>(std::min<int64_t>(kPacketMessages, messages - p * kPacketMessages));
    const TScannedPacket packet = bench::GeneratedPacket(p, count, kTextsPerMessage);
    store.Import(packet);
    char name[32];
    std::snprintf(name, sizeof name, "%05lld.txt", static_cast<long long>(p));
    std::ofstream out(dir / "texts" / name, std::ios::binary);
    for (const TScannedMessage& m : packet.Messages) {
      const std::string text = DecodeMessageText(m.Body, m.TextStart, m.Utf8);
      out << m.From << "\n" << m.To << "\n" << m.Subject << "\n" << text << "\n\f\n";
      info.TextBytes += static_cast<int64_t>(text.size());
    }
    if (p % 10 == 9)
      std::cerr << "  " << (p + 1) * kPacketMessages << " messages, " << Ms(Clock::now() - start) / 1000 << " s\n";
  }
  std::cerr << "made in " << Ms(Clock::now() - start) / 1000 << " s\n";
  std::ofstream(marker) << info.Messages << " " << info.TextBytes << "\n";
  return info;
}

// Words of the source texts found in between 1 and 15 percent of its messages:
// common enough that a pair of them has hits, rare enough to be a real query.
std::vector<std::string> QueryWords() {
  const TScannedPacket& source = bench::SourcePacket();
  std::map<std::string, int> documents;
  for (const TScannedMessage& m : source.Messages) {
    std::set<std::string> seen;
    std::string word;
    for (char c : DecodeMessageText(m.Body, m.TextStart, m.Utf8) + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += static_cast<char>(c | 0x20);
      } else {
        if (word.size() >= 5) seen.insert(word);
        word.clear();
      }
    }
    for (const std::string& w : seen) ++documents[w];
  }
  std::vector<std::string> words;
  const auto n = static_cast<double>(source.Messages.size());
  for (const auto& [word, count] : documents)
    if (count >= 0.01 * n && count <= 0.15 * n) words.push_back(word);
  return words;
}

std::vector<std::string> Queries(const std::vector<std::string>& words, int count) {
  std::vector<std::string> queries;
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < count; ++i) queries.push_back(words[next() % words.size()] + " " + words[next() % words.size()]);
  return queries;
}

// The child's part: each query once to warm up, then each timed; one line of
// milliseconds per query on standard output.
int SearchOnly(const fs::path& db, const fs::path& queryFile) {
  std::vector<std::string> queries;
  std::ifstream in(queryFile);
  for (std::string line; std::getline(in, line);) queries.push_back(line);
  TMailStore store(db);
  TSearchRequest request;
  request.Limit = 100;
  int64_t hits = 0;
  for (const std::string& q : queries) {
    request.Query = q;
    hits += static_cast<int64_t>(store.Search(request).size());
  }
  for (const std::string& q : queries) {
    request.Query = q;
    request.WithSpans = true;
    auto start = Clock::now();
    const auto found = store.Search(request);
    const double withSpans = Ms(Clock::now() - start);
    request.WithSpans = false;
    start = Clock::now();
    store.Search(request);
    std::cout << withSpans << " " << Ms(Clock::now() - start) << " " << found.size() << "\n";
  }
  std::cerr << "warm-up hits: " << hits << "\n";
  // The grid's column of unread messages, for every conference of the BBS.
  store.UnreadCounts("BENCH");
  const auto start = Clock::now();
  const auto counts = store.UnreadCounts("BENCH");
  std::ofstream(db.parent_path() / "unread.txt") << Ms(Clock::now() - start) << " " << counts.size() << "\n";
  return 0;
}

// Runs a program; its wall time in ms and its peak resident memory in kB.
std::pair<double, long> Timed(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return {-1, 0};
  }
  int status;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double ms = Ms(Clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  return {ms, usage.ru_maxrss};
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int Main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--search-only") return SearchOnly(argv[2], argv[3]);
  int64_t messages = 1000000;
  fs::path dir = "build-bench/store-bench";
  if (const char* n = std::getenv("TOVRIK_STORE_BENCH_MESSAGES")) messages = std::atoll(n);
  if (const char* d = std::getenv("TOVRIK_STORE_BENCH_DIR")) dir = d;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--messages") messages = std::atoll(argv[++i]);
    else if (std::string(argv[i]) == "--dir") dir = argv[++i];
  }
  if (messages < kPacketMessages) messages = kPacketMessages;
  dir = fs::absolute(dir) / std::to_string(messages);

  const TCorpusInfo info = MakeCorpus(dir, messages);
  const std::vector<std::string> words = QueryWords();
  const std::vector<std::string> queries = Queries(words, 200);
  const fs::path queryFile = dir / "queries.txt";
  {
    std::ofstream out(queryFile);
    for (const std::string& q : queries) out << q << "\n";
  }

  // The searches in a process of their own, for its peak memory.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path times = dir / "times.txt";
  const auto [searchMs, searchKb] =
      Timed({self.string(), "--search-only", (dir / "store.db").string(), queryFile.string()}, times.string());
  std::vector<double> ms, plainMs;
  int64_t full = 0;
  {
    std::ifstream in(times);
    double t, plain;
    int64_t hits;
    while (in >> t >> plain >> hits) {
      ms.push_back(t);
      plainMs.push_back(plain);
      if (hits == 100) ++full;
    }
  }
  if (ms.empty()) {
    std::cerr << "the searches failed\n";
    return 1;
  }

  // The peers over the same texts: a full pass for the first word of a query
  // (the least either must do for a two-word query), three queries each.
  const std::string texts = (dir / "texts").string();
  const fs::path sink = dir / "peer-output.txt";
  std::vector<double> grepMs, rgMs;
  for (int i = 0; i < 3; ++i) {
    const std::string word = queries[static_cast<std::size_t>(i)].substr(0, queries[static_cast<std::size_t>(i)].find(' '));
    grepMs.push_back(Timed({"grep", "-r", "-c", "-i", "-F", word, texts}, sink.string()).first);
    rgMs.push_back(Timed({"rg", "-c", "-i", "-F", word, texts}, sink.string()).first);
  }
  std::sort(grepMs.begin(), grepMs.end());
  std::sort(rgMs.begin(), rgMs.end());

  std::uintmax_t storeBytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = fs::file_size((dir / "store.db").string() + suffix, ec);
    if (!ec) storeBytes += size;
  }
  const double textMb = static_cast<double>(info.TextBytes) / 1e6;
  const double p50 = Percentile(ms, 0.50), p99 = Percentile(ms, 0.99);
  std::printf("store of %lld messages, %.0f MB of text, store %.0f MB (%.2f MB per MB of text)\n",
              static_cast<long long>(info.Messages), textMb, static_cast<double>(storeBytes) / 1e6,
              static_cast<double>(storeBytes) / 1e6 / textMb);
  std::printf("search, first 100 hits of a two-word query (%zu queries from %zu words, %lld with 100 hits):\n",
              ms.size(), words.size(), static_cast<long long>(full));
  std::printf("  with the words' places in every hit: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", p50, p99,
              *std::max_element(ms.begin(), ms.end()));
  std::printf("  the table's columns only:           p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              Percentile(plainMs, 0.5), Percentile(plainMs, 0.99), *std::max_element(plainMs.begin(), plainMs.end()));
  std::printf("  peak memory of the search process %.1f MB\n", static_cast<double>(searchKb) / 1024);
  double unreadMs = -1;
  std::size_t conferences = 0;
  std::ifstream(dir / "unread.txt") >> unreadMs >> conferences;
  std::printf("unread counts of all %zu conferences: %.1f ms\n", conferences, unreadMs);
  const double plainP50 = Percentile(plainMs, 0.5);
  std::printf("grep -r -c -i -F WORD over the texts: median %.0f ms (%.0f x the store's p50, %.0f x without places)\n",
              grepMs[1], grepMs[1] / p50, grepMs[1] / plainP50);
  if (rgMs[1] >= 0)
    std::printf("rg -c -i -F WORD over the texts:      median %.0f ms (%.0f x the store's p50, %.0f x without places)\n",
                rgMs[1], rgMs[1] / p50, rgMs[1] / plainP50);
  else
    std::printf("rg: not installed (Debian ripgrep)\n");
  (void)searchMs;
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "store_search_bench: " << e.what() << "\n";
    return 1;
  }
}
