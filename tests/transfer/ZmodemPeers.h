// Peers of the ZModem tests: a child process on given descriptors (lrzsz's sz
// and rz, tovrik-cli rz), socket pairs, and a relay between two descriptors
// that corrupts or drops bytes at a seeded rate in either direction (on socket
// pairs, or as a TCP line in front of a server).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrik::test {

// Both ends of a stream socket pair, closed with the object.
struct TSocketPair {
  int A = -1;
  int B = -1;
  TSocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    A = fds[0];
    B = fds[1];
  }
  ~TSocketPair() {
    CloseA();
    CloseB();
  }
  TSocketPair(const TSocketPair&) = delete;
  TSocketPair& operator=(const TSocketPair&) = delete;
  void CloseA() {
    if (A >= 0) close(A);
    A = -1;
  }
  void CloseB() {
    if (B >= 0) close(B);
    B = -1;
  }
};

// A program running with its standard input and output on the given
// descriptors and its standard error in a file; killed with the object if it is
// still running.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, int in, int out, const std::string& cwd = "",
         const std::string& errFile = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~TChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Waits at most ms for the exit; the exit code, or -1 when it is still running
  // (or died of a signal).
  int Wait(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      int status = 0;
      ReadPeak();
      const pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
      if (r == pid_) {
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return code_;
  }
  bool Running() const { return pid_ > 0; }
  // The highest resident memory of the program seen while waiting, in KiB (the
  // high-water mark of its own image, read from /proc as it runs; the exit
  // status's figure would include the spawning process's).
  long PeakKiB() const { return peakKiB_; }
  // User and system time of the ended program.
  double CpuSeconds() const {
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
  }

 private:
  void ReadPeak() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == "VmHWM:" && status >> value) peakKiB_ = std::max(peakKiB_, value);
      status.ignore(1 << 20, '\n');
    }
  }

  pid_t pid_ = -1;
  long peakKiB_ = 0;
  rusage usage_{};
  int code_ = -1;
};

// What the relay does to the bytes it forwards.
struct TFaultPlan {
  double Rate = 0;  // chance of a fault per byte
  uint64_t Seed = 1;
  bool ToReceiver = true;  // faults on the sender's bytes
  bool ToSender = true;    // faults on the receiver's replies
  bool Corrupt = true;     // a fault changes the byte...
  bool Drop = true;        // ...or drops it (either, at random, when both)
  bool Armed = true;       // false: the line stays clean until Arm()
  // The most the relay holds in each direction before it reads more (1: it
  // reads only once all before has been forwarded, as a plain forwarder).
  size_t Held = 1 << 20;
  // The bytes are a telnet stream: the faults fall on its data only (IAC IAC
  // as one 255, a changed byte that becomes 255 doubled), never on its
  // commands, so that both ends keep their telnet framing.
  bool Telnet = false;
};

// Forwards bytes between the sender's descriptor and the receiver's, in both
// directions, on a thread of its own, injecting the plan's faults. When one side
// ends its output the relay ends the other side's input (shutdown for writing)
// once everything before has been forwarded.
class TFaultRelay {
 public:
  TFaultRelay(int senderFd, int receiverFd, TFaultPlan plan) : plan_(plan), rng_(plan.Seed), armed_(plan.Armed) {
    if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    dirs_[0].From = dirs_[1].To = senderFd;
    dirs_[0].To = dirs_[1].From = receiverFd;
    dirs_[0].Faulty = plan.ToReceiver;
    dirs_[1].Faulty = plan.ToSender;
    for (TDirection& d : dirs_) {
      fcntl(d.From, F_SETFL, fcntl(d.From, F_GETFL) | O_NONBLOCK);
      d.NextFault = NextGap();
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~TFaultRelay() {
    const char b = 1;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }
  TFaultRelay(const TFaultRelay&) = delete;
  TFaultRelay& operator=(const TFaultRelay&) = delete;

  // Faults injected so far towards the receiver (0) and the sender (1).
  uint64_t Faults(int dir) const { return dirs_[dir].Faults.load(); }
  uint64_t Forwarded(int dir) const { return dirs_[dir].Forwarded.load(); }

  // The faults begin with the next bytes read (for a plan that was not armed).
  void Arm() { armed_ = true; }

  // The longest time in which no byte went towards the receiver, from
  // WatchQuiet until EndQuiet (or now, while it is being watched), in seconds.
  void WatchQuiet() {
    std::lock_guard<std::mutex> lock(quietMutex_);
    lastToReceiver_ = std::chrono::steady_clock::now();
    longestQuiet_ = {};
    watching_ = true;
  }
  void EndQuiet() {
    std::lock_guard<std::mutex> lock(quietMutex_);
    if (watching_) NoteQuiet(std::chrono::steady_clock::now());
    watching_ = false;
  }
  double LongestQuiet() {
    std::lock_guard<std::mutex> lock(quietMutex_);
    if (watching_) NoteQuiet(std::chrono::steady_clock::now());
    return std::chrono::duration<double>(longestQuiet_).count();
  }

 private:
  struct TDirection {
    int From = -1;
    int To = -1;
    bool Faulty = false;
    std::string Pending;
    bool Ended = false;   // From gave its end
    bool ShutDone = false;
    uint64_t NextFault = 0;  // bytes until the next fault
    enum { tnData, tnIac, tnOption, tnSub, tnSubIac } TelnetState = tnData;
    std::atomic<uint64_t> Faults{0};
    std::atomic<uint64_t> Forwarded{0};
  };

  uint64_t NextGap() {
    if (plan_.Rate <= 0) return UINT64_MAX;
    std::geometric_distribution<uint64_t> gap(plan_.Rate);
    return gap(rng_);
  }

  void NoteQuiet(std::chrono::steady_clock::time_point now) {
    longestQuiet_ = std::max(longestQuiet_, now - lastToReceiver_);
    lastToReceiver_ = now;
  }

  // One data byte of a telnet stream, changed or dropped when the next fault
  // falls on it.
  void PutTelnetData(TDirection& d, char b) {
    if (d.Faulty && armed_ && d.NextFault-- == 0) {
      ++d.Faults;
      d.NextFault = NextGap();
      if (plan_.Drop && (!plan_.Corrupt || rng_() % 2)) return;
      b = static_cast<char>(b ^ static_cast<char>(1 + rng_() % 255));
    }
    d.Pending += b;
    if (b == '\xff') d.Pending += b;
  }

  void InjectTelnet(TDirection& d, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char b = data[i];
      const auto command = static_cast<unsigned char>(b);
      switch (d.TelnetState) {
        case TDirection::tnData: {
          if (b == '\xff') {
            d.TelnetState = TDirection::tnIac;
            break;
          }
          // A run of plain data up to the next command or fault goes in one.
          const char* iac = static_cast<const char*>(std::memchr(data + i, '\xff', n - i));
          size_t run = (iac ? static_cast<size_t>(iac - data) : n) - i;
          if (d.Faulty && armed_) run = std::min<uint64_t>(run, d.NextFault);
          if (run == 0) {
            PutTelnetData(d, b);
            break;
          }
          d.Pending.append(data + i, run);
          if (d.Faulty && armed_) d.NextFault -= run;
          i += run - 1;
          break;
        }
        case TDirection::tnIac:
          d.TelnetState = TDirection::tnData;
          if (b == '\xff') {
            PutTelnetData(d, b);
            break;
          }
          d.Pending += '\xff';
          d.Pending += b;
          if (command >= 251) d.TelnetState = TDirection::tnOption;  // WILL, WONT, DO, DONT
          if (command == 250) d.TelnetState = TDirection::tnSub;     // SB
          break;
        case TDirection::tnOption:
          d.Pending += b;
          d.TelnetState = TDirection::tnData;
          break;
        case TDirection::tnSub:
          d.Pending += b;
          if (b == '\xff') d.TelnetState = TDirection::tnSubIac;
          break;
        case TDirection::tnSubIac:
          d.Pending += b;
          d.TelnetState = command == 240 ? TDirection::tnData : TDirection::tnSub;  // SE
          break;
      }
    }
  }

  void Inject(TDirection& d, const char* data, size_t n) {
    if (plan_.Telnet) {
      InjectTelnet(d, data, n);
      return;
    }
    size_t i = 0;
    const bool faulty = d.Faulty && armed_;
    while (i < n) {
      if (!faulty || d.NextFault >= n - i) {
        d.Pending.append(data + i, n - i);
        if (faulty) d.NextFault -= n - i;
        break;
      }
      d.Pending.append(data + i, d.NextFault);
      i += d.NextFault;
      const bool drop = plan_.Drop && (!plan_.Corrupt || rng_() % 2);
      if (!drop) d.Pending += static_cast<char>(data[i] ^ static_cast<char>(1 + rng_() % 255));
      ++i;
      ++d.Faults;
      d.NextFault = NextGap();
    }
  }

  void Run() {
    char buf[65536];
    for (;;) {
      pollfd fds[5];
      int n = 0;
      fds[n++] = {stop_[0], POLLIN, 0};
      int idx[2][2] = {{-1, -1}, {-1, -1}};
      for (int k = 0; k < 2; ++k) {
        TDirection& d = dirs_[k];
        if (!d.Ended && d.Pending.size() < plan_.Held) {
          idx[k][0] = n;
          fds[n++] = {d.From, POLLIN, 0};
        }
        if (!d.Pending.empty()) {
          idx[k][1] = n;
          fds[n++] = {d.To, POLLOUT, 0};
        }
      }
      if (poll(fds, static_cast<nfds_t>(n), 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      for (int k = 0; k < 2; ++k) {
        TDirection& d = dirs_[k];
        if (idx[k][0] >= 0 && fds[idx[k][0]].revents) {
          const ssize_t r = read(d.From, buf, sizeof buf);
          if (r > 0) {
            Inject(d, buf, static_cast<size_t>(r));
          } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            d.Ended = true;
          }
        }
        if (idx[k][1] >= 0 && fds[idx[k][1]].revents) {
          const ssize_t w = send(d.To, d.Pending.data(), d.Pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (w > 0) {
            if (k == 0) {
              std::lock_guard<std::mutex> lock(quietMutex_);
              if (watching_) NoteQuiet(std::chrono::steady_clock::now());
            }
            d.Forwarded += static_cast<uint64_t>(w);
            d.Pending.erase(0, static_cast<size_t>(w));
          } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            d.Pending.clear();  // the other side has gone
          }
        }
        if (d.Ended && d.Pending.empty() && !d.ShutDone) {
          shutdown(d.To, SHUT_WR);
          d.ShutDone = true;
        }
      }
    }
  }

  TFaultPlan plan_;
  std::mt19937_64 rng_;
  std::atomic<bool> armed_;
  std::mutex quietMutex_;
  bool watching_ = false;
  std::chrono::steady_clock::time_point lastToReceiver_;
  std::chrono::steady_clock::duration longestQuiet_{};
  int stop_[2] = {-1, -1};
  TDirection dirs_[2];
  std::thread thread_;
};

// A noisy line on TCP between a caller and a server on 127.0.0.1: a listener on
// a free port takes one call, connects it to the server's port and relays the
// two through a TFaultRelay, the server's side as the sender's.
class TFaultLine {
 public:
  TFaultLine(uint16_t serverPort, TFaultPlan plan) : serverPort_(serverPort), plan_(plan) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Accept(); });
  }
  ~TFaultLine() {
    const char b = 1;
    (void)!write(stop_[1], &b, 1);
    thread_.join();
    relay_.reset();
    for (int fd : {listener_, caller_, server_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  TFaultLine(const TFaultLine&) = delete;
  TFaultLine& operator=(const TFaultLine&) = delete;

  uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The relay once the call has come (null before).
  TFaultRelay* Relay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return relay_.get();
  }

 private:
  void Accept() {
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents || !fds[1].revents) return;
    const int caller = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(serverPort_);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(caller);
      if (server >= 0) close(server);
      return;
    }
    // Small writes (a header, a ZRPOS) go at once, as the two ends send them.
    const int one = 1;
    for (int fd : {caller, server}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mutex_);
    caller_ = caller;
    server_ = server;
    relay_ = std::make_unique<TFaultRelay>(server_, caller_, plan_);
  }

  uint16_t serverPort_;
  TFaultPlan plan_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int caller_ = -1;
  int server_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::unique_ptr<TFaultRelay> relay_;
  std::thread thread_;
};

// A download on a noisy line behind a telnet server (a TFaultLine whose plan
// waits for Arm): the faults change one data byte of what the server sends at
// the plan's rate, from the key that starts the download on, and leave the
// telnet commands alone (TCP itself never damages them); the run counts from
// that key to the server's end of the transfer.
inline TFaultPlan NoisyLinePlan(double rate, uint64_t seed) {
  TFaultPlan plan;
  plan.Rate = rate;
  plan.Seed = seed;
  plan.ToSender = false;
  plan.Drop = false;
  plan.Armed = false;
  plan.Held = 1;
  plan.Telnet = true;
  return plan;
}
// Bytes of a seeded generator, as the file a noisy-line run sends.
inline std::string SeededBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}
struct TLineRun {
  bool Completed = false;  // the file whole
  double Seconds = 0;
  double LongestQuiet = 0;  // the longest time with no byte towards the caller
};
// The line the long runs print for a run.
inline std::string Describe(uint64_t seed, const TLineRun& r) {
  char line[160];
  std::snprintf(line, sizeof line, "  seed %llu: %s after %.1f s, longest quiet %.1f s",
                static_cast<unsigned long long>(seed), r.Completed ? "completed" : "NOT completed", r.Seconds,
                r.LongestQuiet);
  return line;
}

// The fault runs of a test: its own few by default; TOVRIK_ZMODEM_FAULT_RUNS
// (runs per rate), TOVRIK_ZMODEM_FAULT_SIZE (bytes) and TOVRIK_ZMODEM_FAULT_RATES
// (a comma-separated list) make the long runs of scripts/zmodem-faults.sh.
struct TFaultRuns {
  size_t Runs;
  size_t Size;
  std::vector<double> Rates = {1e-5, 1e-4, 1e-3};
};

inline TFaultRuns FaultRunsFromEnv(size_t runs, size_t size,
                                   std::vector<double> rates = TFaultRuns{0, 0}.Rates) {
  const auto number = [](const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
  };
  TFaultRuns r{number("TOVRIK_ZMODEM_FAULT_RUNS", runs), number("TOVRIK_ZMODEM_FAULT_SIZE", size), std::move(rates)};
  if (const char* list = std::getenv("TOVRIK_ZMODEM_FAULT_RATES"); list && *list) {
    r.Rates.clear();
    for (const char* p = list; *p;) {
      char* end = nullptr;
      const double rate = std::strtod(p, &end);
      if (end == p) break;
      r.Rates.push_back(rate);
      p = *end == ',' ? end + 1 : end;
    }
  }
  return r;
}

}  // namespace tovrik::test
