// tovrik-test-bbs: a telnet BBS of the tests' own, on 127.0.0.1 only, for the
// tests and benchmarks of the online road (menus, ZModem downloads and uploads).
//
//   tovrik-test-bbs [--port N] [--calls N] [--log FILE] [--timeout SECONDS]
//                   [--send FILE...] [--sz-args "ARGS"] [--kill-after BYTES]
//                   [--rz-dir DIR] [--rz-args "ARGS"] [--sz PROGRAM] [--rz PROGRAM]
//                   [--stdio]
//
// With --stdio the BBS serves one call on its standard input and output, with no
// telnet on the line (the command an SSH server runs for the caller; a terminal
// there is put into raw mode), and prints no port.
//
// How a test uses it (tests/support/TestBbsProcess.h does all of this; the build
// gives the program's path as TOVRIK_TEST_BBS_PATH): start it, read the port
// from the first line of its standard output (port 0, the default, takes a free
// one), dial 127.0.0.1:PORT, wait for the prompt "Your choice: " and press a key,
// a letter in either case:
//   D  download: runs sz (--sz, "sz" by default) with the --sz-args and the
//      --send files, its standard input and output relayed to the caller;
//   U  upload: runs rz (--rz) with the --rz-args in the --rz-dir folder, the same way;
//   T  a text holding "RZ" and a CR, which must start nothing on the caller's side;
//   K  a download as D, but the BBS kills sz after --kill-after bytes (1024 when
//      not given) and sends the ZModem cancel sequence;
//   Q  the goodbye screen, then the BBS hangs up.
// After a transfer, once the caller has been quiet for half a second (what is
// left of the caller's side of the protocol is dropped, not read as keys), one
// line says how it ended ("Download ended: sz exit status 0.", "Upload ended:
// ...", "Download cut off by the BBS after N bytes.") and the menu comes again.
//
// Telnet: the BBS offers WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL and DO
// TRANSMIT-BINARY and DO TERMINAL-TYPE, and answers requests as RFC 1143 says
// (nothing to a request for the state already in force, so that no loop starts).
// It doubles every 255 it sends and reads IAC IAC as 255; while not in binary
// mode a bare CR goes out as CR NUL, and a CR NUL from the caller is read as CR.
//
// --log FILE gets one line per event, for the tests to assert on:
//   listening on 127.0.0.1:40311
//   connected call 1 from 127.0.0.1:40312
//   caller DO 0                      (every negotiation received)
//   terminal ansi
//   key D
//   transfer started pid 4711: sz -b /tmp/x/A.QWK
//   transfer ended pid 4711: exit 0, 4096 bytes to the caller, 120 from the caller
//   transfer ended pid 4711: killed (cut off by the BBS), 1024 bytes to the caller, 40 from the caller
//   closed by the caller | closed by the BBS | closed on signal 15 | closed after 120 seconds of silence
//   no caller for 120 seconds
//   stopped
//
// It serves --calls connections one after another (1; 0 for no limit) and then
// ends (exit 0); it also ends on SIGTERM, SIGINT or SIGHUP (0), when its parent
// dies, and when nothing happens for --timeout seconds (120; exit 1 when no
// caller came). A transfer runs in a process group of its own that is killed
// when the transfer ends, when the BBS ends, and when the BBS dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24;
constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;
// Sub-negotiation bytes kept; the only one read, the terminal type, is short.
constexpr size_t kMaxSubnegotiation = 64;
// Bytes queued towards either side before the other side is no longer read.
constexpr size_t kHighWater = 1 << 20;
// After a transfer: the caller's quiet time before the menu, and the longest wait.
constexpr milliseconds kQuietAfterTransfer{500}, kLongestDrain{5000};
// The ZModem cancel sequence: CANs, then backspaces to wipe them off a screen.
const std::string kCancel = std::string(8, '\x18') + std::string(8, '\b');

volatile sig_atomic_t g_stopSignal = 0;
int g_wakeFd = -1;  // write end of the pipe that wakes the poll on a signal

void OnSignal(int signal) {
  if (signal != SIGCHLD) g_stopSignal = signal;
  const int saved = errno;
  [[maybe_unused]] ssize_t n = write(g_wakeFd, "x", 1);
  errno = saved;
}

struct TOptions {
  uint16_t Port = 0;
  int Calls = 1;
  std::string LogPath;
  int TimeoutSeconds = 120;
  std::vector<std::string> Send;
  std::vector<std::string> SzArgs, RzArgs;
  std::string Sz = "sz", Rz = "rz";
  std::string RzDir;
  uint64_t KillAfter = 1024;
  bool Stdio = false;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string Basename(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

class TLog {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  ~TLog() {
    if (fd_ >= 0) close(fd_);
  }
  // One whole line per write, so that a reader never sees half of one.
  void Line(const std::string& text) const {
    if (fd_ < 0) return;
    const std::string line = text + "\n";
    [[maybe_unused]] ssize_t n = write(fd_, line.data(), line.size());
  }

 private:
  int fd_ = -1;
};

// Bytes waiting for a descriptor: appended at the back, taken from the front
// without moving the rest at every write.
class TByteQueue {
 public:
  void Append(std::string_view bytes) { data_.append(bytes); }
  void Append(char c) { data_ += c; }
  size_t Size() const { return data_.size() - start_; }
  bool Empty() const { return Size() == 0; }
  void Clear() {
    data_.clear();
    start_ = 0;
  }
  // One write of what is queued; false when the descriptor fails (other than
  // by being full).
  bool WriteTo(int fd) {
    const ssize_t n = write(fd, data_.data() + start_, Size());
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    start_ += static_cast<size_t>(n);
    if (start_ == data_.size()) {
      Clear();
    } else if (start_ > data_.size() / 2) {
      data_.erase(0, start_);
      start_ = 0;
    }
    return true;
  }

 private:
  std::string data_;
  size_t start_ = 0;
};

// ---- telnet on the BBS's side ------------------------------------------------------

// One side of an option (ours: WILL/WONT; the caller's: DO/DONT) by RFC 1143's
// rules, without its queue: Asked is set while our own request is unanswered.
struct TOptionSide {
  bool Enabled = false;
  bool Asked = false;
};

class TTelnetLine {
 public:
  TTelnetLine(const TLog& log, bool raw) : log_(log), raw_(raw) {}

  // Bytes waiting for the socket.
  TByteQueue Out;

  void Offer() {
    if (raw_) return;
    Ask(us_[kEcho], WILL, kEcho);
    Ask(us_[kSuppressGoAhead], WILL, kSuppressGoAhead);
    Ask(us_[kBinary], WILL, kBinary);
    Ask(him_[kBinary], DO, kBinary);
    Ask(him_[kTerminalType], DO, kTerminalType);
  }

  // Data for the caller: 255 doubled; outside binary mode a CR not followed by
  // LF is sent as CR NUL (a CR ending the block too: CR NUL LF still reads CR LF).
  void SendData(std::string_view bytes) {
    if (raw_) {
      Out.Append(bytes);
      return;
    }
    const std::string_view special = us_[kBinary].Enabled ? std::string_view("\xff", 1) : std::string_view("\xff\r", 2);
    while (!bytes.empty()) {
      const size_t at = bytes.find_first_of(special);
      if (at == std::string_view::npos) {
        Out.Append(bytes);
        return;
      }
      Out.Append(bytes.substr(0, at + 1));
      if (bytes[at] != '\r')
        Out.Append(bytes[at]);  // IAC IAC
      else if (at + 1 == bytes.size() || bytes[at + 1] != '\n')
        Out.Append('\0');
      bytes.remove_prefix(at + 1);
    }
  }

  // Bytes from the caller: commands answered and dropped, data appended.
  void Receive(std::string_view bytes, std::string& data) {
    if (raw_) {
      data.append(bytes);
      return;
    }
    size_t i = 0;
    while (i < bytes.size()) {
      // Runs of plain data are copied whole.
      if (state_ == TState::Data && !afterCr_) {
        const size_t stop = bytes.find_first_of(std::string_view("\xff\r", 2), i);
        const size_t end = stop == std::string_view::npos ? bytes.size() : stop;
        data.append(bytes.substr(i, end - i));
        i = end;
        if (i == bytes.size()) break;
      }
      Receive(static_cast<uint8_t>(bytes[i++]), data);
    }
  }

 private:
  // What the machine waits for.
  enum class TState {
    Data,    // a data byte or IAC
    Iac,     // the command after IAC
    Option,  // the option of WILL, WONT, DO or DONT (in verb_)
    Sb,      // sub-negotiation bytes or IAC
    SbIac,   // SE, or a doubled 255 inside the sub-negotiation
  };

  void Command(uint8_t verb, uint8_t option) {
    const char command[] = {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
    Out.Append(std::string_view(command, sizeof command));
  }
  void Ask(TOptionSide& side, uint8_t verb, uint8_t option) {
    side.Asked = true;
    Command(verb, option);
  }

  static bool OursSupported(uint8_t o) { return o == kBinary || o == kEcho || o == kSuppressGoAhead; }
  static bool HisSupported(uint8_t o) { return o == kBinary || o == kTerminalType; }

  // A request to enable (DO for our side, WILL for his): agreed to when the
  // option is supported and not yet in force, an answer to our own request
  // needs no reply.
  void Enable(TOptionSide& side, bool supported, uint8_t yes, uint8_t no, uint8_t option) {
    if (!supported) {
      Command(no, option);
      return;
    }
    const bool wasEnabled = side.Enabled;
    if (!side.Asked && !wasEnabled) Command(yes, option);
    side.Asked = false;
    side.Enabled = true;
    if (!wasEnabled && &side == &him_[kTerminalType]) {
      const char ask[] = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(kTerminalType),
                          static_cast<char>(kTtypeSend), static_cast<char>(IAC), static_cast<char>(SE)};
      Out.Append(std::string_view(ask, sizeof ask));
    }
  }
  // A request to disable (DONT, WONT): always agreed; a refusal of our own
  // request needs no reply.
  void Disable(TOptionSide& side, uint8_t no, uint8_t option) {
    if (!side.Asked && side.Enabled) Command(no, option);
    side = TOptionSide{};
  }

  void Negotiate(uint8_t verb, uint8_t option) {
    static const char* const names[] = {"WILL", "WONT", "DO", "DONT"};
    log_.Line(std::string("caller ") + names[verb - WILL] + " " + std::to_string(option));
    switch (verb) {
      case DO: Enable(us_[option], OursSupported(option), WILL, WONT, option); break;
      case DONT: Disable(us_[option], WONT, option); break;
      case WILL: Enable(him_[option], HisSupported(option), DO, DONT, option); break;
      default: Disable(him_[option], DONT, option); break;
    }
  }

  void EndSubnegotiation() {
    if (sb_.size() >= 2 && static_cast<uint8_t>(sb_[0]) == kTerminalType &&
        static_cast<uint8_t>(sb_[1]) == kTtypeIs)
      log_.Line("terminal " + sb_.substr(2));
    sb_.clear();
  }

  void KeepSubnegotiation(uint8_t b) {
    if (sb_.size() < kMaxSubnegotiation) sb_ += static_cast<char>(b);
  }

  void Receive(uint8_t b, std::string& data) {
    switch (state_) {
      case TState::Data:
        if (b == IAC) {
          state_ = TState::Iac;
        } else if (!(b == 0 && afterCr_ && !him_[kBinary].Enabled)) {
          data += static_cast<char>(b);
        }
        afterCr_ = b == '\r';
        return;
      case TState::Iac:
        state_ = TState::Data;
        if (b == IAC) {
          data += static_cast<char>(IAC);
        } else if (b >= WILL) {
          verb_ = b;
          state_ = TState::Option;
        } else if (b == SB) {
          sb_.clear();
          state_ = TState::Sb;
        }
        return;  // other commands (NOP, GA, ...) are dropped
      case TState::Option:
        Negotiate(verb_, b);
        state_ = TState::Data;
        return;
      case TState::Sb:
        if (b == IAC)
          state_ = TState::SbIac;
        else
          KeepSubnegotiation(b);
        return;
      case TState::SbIac:
        if (b == IAC) {
          KeepSubnegotiation(b);
          state_ = TState::Sb;
        } else {
          EndSubnegotiation();  // SE, or anything that cannot go on
          state_ = TState::Data;
        }
        return;
    }
  }

  const TLog& log_;
  const bool raw_;  // no telnet on the line: bytes pass unchanged
  TOptionSide us_[256], him_[256];
  TState state_ = TState::Data;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
  std::string sb_;
};

// ---- screens ------------------------------------------------------------------------

// Code page 437 box drawing.
constexpr char kTopLeft = '\xc9', kTopRight = '\xbb', kBottomLeft = '\xc8', kBottomRight = '\xbc',
               kHorizontal = '\xcd', kVertical = '\xba', kTeeLeft = '\xcc', kTeeRight = '\xb9';
constexpr int kBoxWidth = 44;  // between the verticals
const std::string kFrame = "\x1b[0;1;37;44m";

std::string Rule(char left, char right) {
  return kFrame + left + std::string(kBoxWidth, kHorizontal) + right + "\x1b[0m\r\n";
}

// A row of the box, the text padded to its width (colour sequences take none).
std::string Row(const std::string& text) {
  size_t shown = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    } else {
      ++shown;
    }
  }
  return kFrame + kVertical + text + kFrame + std::string(kBoxWidth - shown, ' ') + kVertical + "\x1b[0m\r\n";
}

std::string Menu() {
  static const std::pair<char, const char*> keys[] = {
      {'D', "Download (sz)"}, {'U', "Upload (rz)"}, {'T', "A text with RZ and a CR"},
      {'K', "A download the BBS cuts off"}, {'Q', "Goodbye"}};
  std::string menu = Rule(kTopLeft, kTopRight);
  menu += Row("\x1b[1;33m  Tovrik Test BBS");
  menu += Rule(kTeeLeft, kTeeRight);
  for (const auto& [key, label] : keys)
    menu += Row(std::string("\x1b[1;36m  [") + key + "] \x1b[0;37;44m" + label);
  menu += Rule(kBottomLeft, kBottomRight);
  return menu + "\x1b[0;1;32mYour choice: \x1b[0m";
}

const std::string kWelcome = "\x1b[0m\x1b[2J\x1b[H";
// "RZ" and a CR, followed by something other than LF (so that a CR NUL shows).
const std::string kText =
    "\x1b[1;36mSome doors print the command for a receiver by hand:\x1b[0m\r\n"
    "  RZ\r\x1b[20C<- RZ and a carriage return; nothing starts.\r\n";
const std::string kGoodbye = "\x1b[1;35mGoodbye from the Tovrik test BBS.\x1b[0m\r\n";

// ---- transfers --------------------------------------------------------------------

struct TTransfer {
  pid_t Pid = -1;
  int In = -1;   // the program's standard input
  int Out = -1;  // the program's standard output
  std::string Name;  // "sz", "rz"
  bool Download = true;
  uint64_t CutOffAt = 0;  // bytes to the caller after which the BBS kills it; 0: never
  std::string KilledBecause;
  uint64_t ToCaller = 0, FromCaller = 0;
  TByteQueue ToProgram;
  bool Exited = false;
  int Status = 0;
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts argv in a process group of its own, standard input and output on pipes;
// it dies with the BBS. False when the pipes or the fork fail.
bool Spawn(const std::vector<std::string>& argv, const std::string& dir, TTransfer& t) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t bbs = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != bbs) _exit(1);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      const std::string why = "tovrik-test-bbs: cannot enter " + dir + "\n";
      [[maybe_unused]] ssize_t n = write(2, why.data(), why.size());
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  setpgid(pid, pid);  // also here, so that the group exists before any kill
  t.Pid = pid;
  t.In = in[1];
  t.Out = out[0];
  SetNonBlocking(t.In);
  SetNonBlocking(t.Out);
  return true;
}

// Reaps the program once it has ended; what is left of its group goes with it.
// The ended program stays a zombie until then, so its group id is not reused.
void CheckExited(TTransfer& t) {
  if (t.Exited || t.Pid < 0) return;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(t.Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != t.Pid)
    return;
  kill(-t.Pid, SIGKILL);
  waitpid(t.Pid, &t.Status, 0);
  t.Exited = true;
}

void Kill(TTransfer& t, const std::string& because) {
  if (t.Exited || t.Pid < 0) return;
  if (t.KilledBecause.empty()) t.KilledBecause = because;
  kill(-t.Pid, SIGKILL);
  for (int i = 0; i < 500 && !t.Exited; ++i) {
    CheckExited(t);
    if (!t.Exited) std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string StatusText(const TTransfer& t) {
  if (!t.Exited) return "still running";
  if (WIFEXITED(t.Status)) return "exit " + std::to_string(WEXITSTATUS(t.Status));
  return "signal " + std::to_string(WTERMSIG(t.Status));
}

// ---- the BBS ------------------------------------------------------------------------

class TBbs {
 public:
  TBbs(const TOptions& options, const TLog& log, int wakeRead) : options_(options), log_(log), wakeRead_(wakeRead) {}

  // Serves one call on a connected socket of the caller's; the exit code.
  int RunOn(int fd, const std::string& peer) {
    peer_ = peer;
    Serve(fd, 1);
    return Stopped(0);
  }

  // Serves the calls; the exit code.
  int Run(int listener) {
    for (int call = 1; options_.Calls == 0 || call <= options_.Calls; ++call) {
      const int fd = Accept(listener);
      if (fd < 0) return fd == -2 ? Stopped(0) : Stopped(1);
      Serve(fd, call);
      if (g_stopSignal) return Stopped(0);
    }
    return Stopped(0);
  }

 private:
  enum class TState { Menu, Transfer, Draining, Closing };

  int Stopped(int code) {
    log_.Line("stopped");
    return code;
  }

  // The next caller's socket; -1 after the time-out, -2 on a stop signal.
  int Accept(int listener) {
    const auto deadline = Clock::now() + std::chrono::seconds(options_.TimeoutSeconds);
    for (;;) {
      if (g_stopSignal) return -2;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        log_.Line("no caller for " + std::to_string(options_.TimeoutSeconds) + " seconds");
        return -1;
      }
      pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
      DrainWakePipe();
      if (!(fds[0].revents & POLLIN)) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char address[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
      peer_ = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
      return fd;
    }
  }

  void DrainWakePipe() {
    char buffer[64];
    while (read(wakeRead_, buffer, sizeof buffer) > 0) {
    }
  }

  void Serve(int fd, int call) {
    log_.Line("connected call " + std::to_string(call) + " from " + peer_);
    TTelnetLine telnet(log_, options_.Stdio);
    telnet_ = &telnet;
    socket_ = fd;
    state_ = TState::Menu;
    hungUp_ = false;
    lastActivity_ = Clock::now();
    telnet.Offer();
    Say(kWelcome + Menu());
    const std::string ending = Loop();
    EndTransfer("closed " + ending);
    log_.Line("closed " + ending);
    CloseFd(socket_);
    telnet_ = nullptr;
  }

  // Runs the call until it ends; how it ended, for the log.
  std::string Loop() {
    const auto timeout = std::chrono::seconds(options_.TimeoutSeconds);
    for (;;) {
      pollfd fds[4];
      int n = 0;
      fds[n++] = {wakeRead_, POLLIN, 0};
      const bool takeInput = transfer_.ToProgram.Size() < kHighWater;
      fds[n++] = {socket_, static_cast<short>((takeInput ? POLLIN : 0) | (telnet_->Out.Empty() ? 0 : POLLOUT)), 0};
      const bool running = state_ == TState::Transfer;
      const int programOut = running && telnet_->Out.Size() < kHighWater ? transfer_.Out : -1;
      fds[n++] = {programOut, POLLIN, 0};
      fds[n++] = {running && !transfer_.ToProgram.Empty() ? transfer_.In : -1, POLLOUT, 0};

      auto wake = lastActivity_ + timeout;
      if (state_ == TState::Draining) wake = std::min(wake, DrainEnd());
      if (hungUp_) wake = std::min(wake, hangUpEnd_);
      const auto left = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
      poll(fds, n, static_cast<int>(std::clamp<long long>(left + 1, 0, 60000)));
      DrainWakePipe();
      if (g_stopSignal) return "on signal " + std::to_string(g_stopSignal);

      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[65536];
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
          return state_ == TState::Closing ? "by the BBS" : "by the caller";
        if (got > 0) FromCaller(std::string_view(buffer, static_cast<size_t>(got)));
      }
      if (fds[2].revents) FromProgram();
      if (fds[3].revents) ToProgram();
      if (!Flush()) return "by the caller";

      if (state_ == TState::Transfer) {
        CheckExited(transfer_);
        if (transfer_.Exited && transfer_.Out < 0) EndTransfer("");
      }
      if (state_ == TState::Draining && Clock::now() >= DrainEnd()) {
        Say(transferEnding_ + Menu());
        state_ = TState::Menu;
      }
      // Hanging up: the goodbye goes out, then our end; the caller's bytes are read
      // until it closes too (closing with unread bytes would reset the connection
      // and could lose the goodbye on the caller's side).
      if (state_ == TState::Closing && telnet_->Out.Empty() && !hungUp_) {
        shutdown(socket_, SHUT_WR);
        hungUp_ = true;
        hangUpEnd_ = Clock::now() + kLongestDrain;
      }
      // On standard input and output the session ends with the program: nothing
      // would tell the caller that the line was hung up before then.
      if (hungUp_ && (options_.Stdio || Clock::now() >= hangUpEnd_)) return "by the BBS";
      if (Clock::now() >= lastActivity_ + timeout)
        return "after " + std::to_string(options_.TimeoutSeconds) + " seconds of silence";
    }
  }

  Clock::time_point DrainEnd() const {
    return std::min(std::max(transferEnd_, lastCallerByte_) + kQuietAfterTransfer, transferEnd_ + kLongestDrain);
  }

  void Say(const std::string& text) { telnet_->SendData(text); }

  // Writes what the socket takes; false when the caller has gone.
  bool Flush() {
    const size_t before = telnet_->Out.Size();
    if (before == 0) return true;
    if (!telnet_->Out.WriteTo(socket_)) return false;
    if (telnet_->Out.Size() < before) lastActivity_ = Clock::now();
    return true;
  }

  void FromCaller(std::string_view bytes) {
    lastActivity_ = lastCallerByte_ = Clock::now();
    std::string data;
    telnet_->Receive(bytes, data);
    switch (state_) {
      case TState::Menu: Keys(data); break;
      case TState::Transfer:
        transfer_.FromCaller += data.size();
        transfer_.ToProgram.Append(data);
        break;
      case TState::Draining:
      case TState::Closing: break;
    }
  }

  void Keys(const std::string& data) {
    for (const char c : data) {
      const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (std::string_view("DUTKQ").find(key) == std::string_view::npos) continue;
      log_.Line(std::string("key ") + key);
      Say(std::string(1, key) + "\r\n");
      switch (key) {
        case 'T': Say(kText + Menu()); break;
        case 'Q':
          Say(kGoodbye);
          state_ = TState::Closing;
          return;
        default:
          StartTransfer(key);
          if (state_ == TState::Transfer) return;  // the rest of the block is not keys
      }
    }
  }

  void StartTransfer(char key) {
    const bool download = key != 'U';
    if (download ? options_.Send.empty() : options_.RzDir.empty()) {
      Say(std::string(download ? "No files to send here." : "No uploads taken here.") + "\r\n" + Menu());
      return;
    }
    std::vector<std::string> argv{download ? options_.Sz : options_.Rz};
    const std::vector<std::string>& args = download ? options_.SzArgs : options_.RzArgs;
    argv.insert(argv.end(), args.begin(), args.end());
    if (download) argv.insert(argv.end(), options_.Send.begin(), options_.Send.end());

    transfer_ = TTransfer{};
    transfer_.Name = Basename(argv[0]);
    transfer_.Download = download;
    transfer_.CutOffAt = key == 'K' ? options_.KillAfter : 0;
    if (!Spawn(argv, download ? std::string() : options_.RzDir, transfer_)) {
      log_.Line("transfer failed to start: " + std::string(std::strerror(errno)));
      Say("The transfer could not start.\r\n" + Menu());
      return;
    }
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    log_.Line("transfer started pid " + std::to_string(transfer_.Pid) + ": " + command);
    state_ = TState::Transfer;
  }

  void FromProgram() {
    char buffer[65536];
    ssize_t n = read(transfer_.Out, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      CloseFd(transfer_.Out);
      return;
    }
    lastActivity_ = Clock::now();
    const bool cut = transfer_.CutOffAt && transfer_.ToCaller + static_cast<uint64_t>(n) >= transfer_.CutOffAt;
    if (cut) n = static_cast<ssize_t>(transfer_.CutOffAt - transfer_.ToCaller);
    transfer_.ToCaller += static_cast<uint64_t>(n);
    telnet_->SendData(std::string_view(buffer, static_cast<size_t>(n)));
    if (cut) {
      Kill(transfer_, "cut off by the BBS");
      CloseFd(transfer_.Out);
      telnet_->SendData(kCancel);
    }
  }

  void ToProgram() {
    const size_t before = transfer_.ToProgram.Size();
    if (!transfer_.ToProgram.WriteTo(transfer_.In))
      transfer_.ToProgram.Clear();  // it has stopped reading
    else if (transfer_.ToProgram.Size() < before)
      lastActivity_ = Clock::now();
  }

  // Ends the running transfer (killing it when `killReason` is given and it still
  // runs), logs how it ended and starts the quiet time before the menu.
  void EndTransfer(const std::string& killReason) {
    if (state_ != TState::Transfer) return;
    if (!killReason.empty()) Kill(transfer_, killReason);
    CloseFd(transfer_.In);
    CloseFd(transfer_.Out);
    std::string how = StatusText(transfer_);
    if (!transfer_.KilledBecause.empty()) how = "killed (" + transfer_.KilledBecause + ")";
    log_.Line("transfer ended pid " + std::to_string(transfer_.Pid) + ": " + how + ", " +
              std::to_string(transfer_.ToCaller) + " bytes to the caller, " + std::to_string(transfer_.FromCaller) +
              " from the caller");

    const std::string verb = transfer_.Download ? "Download" : "Upload";
    if (transfer_.KilledBecause == "cut off by the BBS") {
      transferEnding_ = "Download cut off by the BBS after " + std::to_string(transfer_.ToCaller) + " bytes.";
    } else if (transfer_.Exited && WIFEXITED(transfer_.Status)) {
      transferEnding_ = verb + " ended: " + transfer_.Name + " exit status " +
                        std::to_string(WEXITSTATUS(transfer_.Status)) + ".";
    } else {
      transferEnding_ = verb + " ended: " + transfer_.Name + " killed by signal " +
                        std::to_string(WTERMSIG(transfer_.Status)) + ".";
    }
    transferEnding_ = "\r\n\x1b[0;1;33m" + transferEnding_ + "\x1b[0m\r\n";
    transferEnd_ = Clock::now();
    state_ = TState::Draining;
  }

  const TOptions& options_;
  const TLog& log_;
  const int wakeRead_;
  std::string peer_;
  int socket_ = -1;
  TTelnetLine* telnet_ = nullptr;
  TState state_ = TState::Menu;
  TTransfer transfer_;
  std::string transferEnding_;
  bool hungUp_ = false;
  Clock::time_point lastActivity_, lastCallerByte_, transferEnd_, hangUpEnd_;
};

// ---- start ----------------------------------------------------------------------------

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "tovrik-test-bbs: %s\n"
               "usage: tovrik-test-bbs [--port N] [--calls N] [--log FILE] [--timeout SECONDS]\n"
               "         [--send FILE...] [--sz-args \"ARGS\"] [--kill-after BYTES]\n"
               "         [--rz-dir DIR] [--rz-args \"ARGS\"] [--sz PROGRAM] [--rz PROGRAM] [--stdio]\n",
               why.c_str());
  return 2;
}

bool Number(const char* text, unsigned long long limit, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value <= limit && text[0] != '-';
}

// Options; an empty text when they are sound, else what is wrong.
std::string Parse(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--stdio") {
      o.Stdio = true;
      continue;
    }
    if (name == "--send") {
      while (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") o.Send.push_back(argv[++i]);
      continue;
    }
    if (i + 1 >= argc) return name + " needs a value";
    const char* value = argv[++i];
    unsigned long long n = 0;
    if (name == "--port" && Number(value, 65535, n)) {
      o.Port = static_cast<uint16_t>(n);
    } else if (name == "--calls" && Number(value, 1000000, n)) {
      o.Calls = static_cast<int>(n);
    } else if (name == "--timeout" && Number(value, 86400, n) && n > 0) {
      o.TimeoutSeconds = static_cast<int>(n);
    } else if (name == "--kill-after" && Number(value, UINT64_MAX, n) && n > 0) {
      o.KillAfter = n;
    } else if (name == "--log") {
      o.LogPath = value;
    } else if (name == "--sz-args") {
      o.SzArgs = Words(value);
    } else if (name == "--rz-args") {
      o.RzArgs = Words(value);
    } else if (name == "--rz-dir") {
      o.RzDir = value;
    } else if (name == "--sz") {
      o.Sz = value;
    } else if (name == "--rz") {
      o.Rz = value;
    } else {
      return "bad option " + name + " " + value;
    }
  }
  return {};
}

// A listening socket on 127.0.0.1 only; its port in `port`.
int Listen(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Copies from one descriptor to another until the end of the input, then ends
// the output's writing side (when it is a socket).
void Copy(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
    }
  }
  shutdown(to, SHUT_WR);
}

// --stdio: the call is standard input and output, carried to the BBS's socket
// through a socket pair by two copying threads.
int ServeStandardIo(const TOptions& options, const TLog& log, int wakeRead) {
  termios raw{};
  if (tcgetattr(0, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  SetNonBlocking(pair[0]);
  std::thread(Copy, 0, pair[1]).detach();  // ends with the process
  std::thread toCaller(Copy, pair[1], 1);
  TBbs bbs(options, log, wakeRead);
  const int code = bbs.RunOn(pair[0], "standard input");
  toCaller.join();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Dies with the test that started it (a SIGTERM, so that its transfer goes too).
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  TOptions options;
  const std::string problem = Parse(argc, argv, options);
  if (!problem.empty()) return Usage(problem);
  TLog log;
  if (!log.Open(options.LogPath)) return Usage("cannot write the log " + options.LogPath);

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  g_wakeFd = wake[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (options.Stdio) return ServeStandardIo(options, log, wake[0]);

  uint16_t port = options.Port;
  const int listener = Listen(port);
  if (listener < 0) {
    std::fprintf(stderr, "tovrik-test-bbs: cannot listen on 127.0.0.1:%u: %s\n", options.Port, std::strerror(errno));
    return 1;
  }
  std::printf("%u\n", port);
  std::fflush(stdout);
  log.Line("listening on 127.0.0.1:" + std::to_string(port));

  TBbs bbs(options, log, wake[0]);
  const int code = bbs.Run(listener);
  close(listener);
  return code;
}
