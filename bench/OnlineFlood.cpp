// online_flood: the peak resident memory of the telnet client's two roads against
// a BBS that never stops sending: tovrik-cli telnet, and the main window
// (offscreen) dialled from inside this program. The BBS is a server of this
// program's own on 127.0.0.1 that sends one endless sub-negotiation (IAC SB 24
// and then data bytes that never end it) or a flood of text lines, bounded in
// bytes and in seconds; it then closes, and the client's end is waited for.
//
//   online_flood measure CLI sb|flood MEGABYTES SECONDS
//       runs the server, then tovrik-cli telnet (CLI), then the window (this
//       program again), and prints the peak resident memory of each
//   online_flood window PORT SECONDS
//       the window dialling 127.0.0.1:PORT until the connection ends
#include <QAction>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"
#include "telnet/TelnetClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts one caller and sends to it until bytes have gone or the time is up.
void Serve(int listener, bool subnegotiation, uint64_t bytes, int seconds) {
  const int caller = accept(listener, nullptr, nullptr);
  close(listener);
  if (caller < 0) _exit(1);
  std::string chunk;
  if (subnegotiation) {
    chunk.assign(65536, 'A');
  } else {
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP\r\n";
    while (chunk.size() < 65536) chunk += line;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  uint64_t sent = 0;
  if (subnegotiation) {
    const char start[] = {'\xff', '\xfa', 24};
    if (send(caller, start, sizeof start, MSG_NOSIGNAL) != 3) _exit(0);
  }
  while (sent < bytes && Clock::now() < deadline) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - sent));
    const ssize_t w = send(caller, chunk.data(), n, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<uint64_t>(w);
  }
  std::fprintf(stderr, "  server: %.0f MB sent\n", static_cast<double>(sent) / 1e6);
  // Closed once the client has closed too: what it sent stays unread otherwise,
  // and the close would become a reset that discards what is still on its way.
  shutdown(caller, SHUT_WR);
  char sink[4096];
  while (recv(caller, sink, sizeof sink, 0) > 0) {
  }
  close(caller);
  _exit(0);
}

// Runs the client command against a fresh server; its peak resident memory in KiB.
// "@" in the command stands for the server's address, written with portArgFormat.
long Measure(char* const* client, bool subnegotiation, uint64_t bytes, int seconds, const char* portArgFormat) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  const pid_t server = fork();
  if (server == 0) Serve(listener, subnegotiation, bytes, seconds);
  close(listener);

  char address[64];
  std::snprintf(address, sizeof address, portArgFormat, port);
  std::vector<char*> argv;
  for (char* const* p = client; *p; ++p) argv.push_back(std::strcmp(*p, "@") == 0 ? address : *p);
  argv.push_back(nullptr);
  int input[2];
  if (pipe(input) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);  // the write end stays open: the client's input never ends
  // The client ends when the server has closed and it has taken everything; a
  // client that does not is stopped after a grace period.
  const Clock::time_point stop = Clock::now() + std::chrono::seconds(seconds + 60);
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && Clock::now() < stop) usleep(100000);
  if (done == 0) {
    std::fprintf(stderr, "  client still running: stopped\n");
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  }
  close(input[1]);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  return usage.ru_maxrss;
}

int Window(int port, int seconds) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/online_flood.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "downloads");
  std::ofstream(dir / "selvo.ini") << "[Paths]\nWorkPath=" << (dir / "work").string()
                                   << "\nDownloadPath=" << (dir / "downloads").string()
                                   << "\n[Reading]\nClearWork=0\n[Modem]\nParity=N\nBbsHost=127.0.0.1:" << port
                                   << "\n";
  int argc = 1;
  char name[] = "online_flood";
  char* argv[] = {name, nullptr};
  tovrik::TApplication app(argc, argv);
  std::unique_ptr<tovrik::TfrmMain> main = tovrik::CreateForms(dir.string() + "/");
  main->show();
  // Dials once the window is up, and ends once the connection has.
  bool dialled = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!dialled) {
      dialled = true;
      main->mnuDial->trigger();
    } else if (!main->Telnet->Connected() && !main->Telnet->Connecting()) {
      app.quit();
    }
  });
  poll.start();
  QTimer::singleShot(std::chrono::seconds(seconds + 50), &app, [&] { app.quit(); });
  app.exec();
  main.reset();
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "window") == 0) return Window(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc != 6 || std::strcmp(argv[1], "measure") != 0) {
    std::fprintf(stderr, "usage: online_flood measure CLI sb|flood MEGABYTES SECONDS\n");
    return 2;
  }
  const bool sb = std::strcmp(argv[3], "sb") == 0;
  const uint64_t bytes = std::strtoull(argv[4], nullptr, 10) * 1000000ull;
  const int seconds = std::atoi(argv[5]);
  char telnet[] = "telnet", at[] = "@";
  char* cli[] = {argv[2], telnet, at, nullptr};
  const long cliKb = Measure(cli, sb, bytes, seconds, "127.0.0.1:%d");
  std::printf("tovrik-cli telnet, %s %s MB: peak resident %ld KiB\n", argv[3], argv[4], cliKb);
  std::fflush(stdout);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  char window[] = "window";
  char secs[16];
  std::snprintf(secs, sizeof secs, "%d", seconds);
  char* win[] = {self, window, at, secs, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const long winKb = Measure(win, sb, bytes, seconds, "%d");
  std::printf("window (offscreen), %s %s MB: peak resident %ld KiB\n", argv[3], argv[4], winKb);
  return 0;
}
