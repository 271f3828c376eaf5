// tovrik-cli ssh USER@HOST[:PORT] [--rz DIR] [--identity FILE] [--accept-new-host-key]
// The program's SSH connection between the BBS and standard input and output, as
// `tovrik-cli telnet` does for telnet; with --rz the BBS's ZModem sends are
// received into DIR. The host key is checked against the program's own
// known-hosts file beside its settings: an unknown key is refused unless
// --accept-new-host-key is given (it is then remembered), a changed key always.
// The password comes from TOVRIK_SSH_PASSWORD, else it is asked for on the
// terminal without echo.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <ostream>

#include "app/OnlineSession.h"
#include "config/uConfiguration.h"
#include "platform/cli/CliCommand.h"
#include "platform/TcpClient.h"
#include "ssh/SshTcpClient.h"

namespace {

constexpr const char* kUsage = "ssh USER@HOST[:PORT] [--rz DIR] [--identity FILE] [--accept-new-host-key]";

int Usage(tovrik::TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
  return 2;
}

// A line from the terminal with its echo off; none when there is no terminal.
std::optional<std::string> AskWithoutEcho(const std::string& prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool isTty = tcgetattr(tty, &saved) == 0;
  if (isTty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  [[maybe_unused]] ssize_t n = write(tty, prompt.data(), prompt.size());
  std::string line;
  char c;
  bool any = false;
  while (read(tty, &c, 1) == 1 && c != '\n') {
    any = true;
    if (c != '\r') line += c;
  }
  if (isTty) tcsetattr(tty, TCSAFLUSH, &saved);
  n = write(tty, "\n", 1);
  close(tty);
  if (!any && line.empty()) return std::string();
  return line;
}

int SshCommand(tovrik::TCliContext& ctx) {
  std::string address, dir;
  bool receive = false;
  tovrik::TSshOptions ssh;
  bool acceptNew = false;
  const auto& a = ctx.Args;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--rz") {
      if (i + 1 == a.size() || receive) return Usage(ctx);
      dir = a[++i];
      receive = true;
    } else if (a[i] == "--identity") {
      if (i + 1 == a.size()) return Usage(ctx);
      ssh.Identities.emplace_back(a[++i]);
    } else if (a[i] == "--accept-new-host-key") {
      acceptNew = true;
    } else if (address.empty() && !a[i].empty() && a[i][0] != '-') {
      address = a[i];
    } else {
      return Usage(ctx);
    }
  }
  if (address.empty()) return Usage(ctx);

  tovrik::TSshAddress parsed;
  try {
    parsed = tovrik::ParseSshAddress(address);
  } catch (const tovrik::ESshError& e) {
    ctx.Err << e.what() << "\n";
    return 1;
  }
  ssh.User = parsed.User;
  if (ssh.User.empty()) {
    if (const char* user = std::getenv("USER")) ssh.User = user;
  }
  ssh.KnownHostsFile = std::filesystem::path(tovrik::ProgramFolder()) / "known_hosts";
  tovrik::TSshPrompts prompts;
  prompts.AcceptNewHostKey = [&](const std::string& host, const std::string& fingerprint) {
    if (acceptNew) {
      ctx.Err << "Remembering the new host key of " << host << ": " << fingerprint << "\n";
      return true;
    }
    ctx.Err << "The host " << host << " is not known; its key is " << fingerprint
            << ". Connect again with --accept-new-host-key to trust it.\n";
    return false;
  };
  int passwordTries = 0;
  prompts.Password = [&](const std::string& prompt) -> std::optional<std::string> {
    if (const char* password = std::getenv("TOVRIK_SSH_PASSWORD")) {
      // A wrong password from the environment is not tried again and again.
      if (passwordTries++ > 0) return std::nullopt;
      return std::string(password);
    }
    return AskWithoutEcho(prompt);
  };
  const auto connection = [ssh, prompts]() -> std::unique_ptr<tovrik::TPosixTcpClient> {
    return std::make_unique<tovrik::TSshTcpClient>(ssh, prompts);
  };
  const std::string target = tovrik::HostAndPortText(parsed.Host, parsed.Port);

  ctx.Out.flush();
  return tovrik::RunCall(target, receive ? std::optional<std::string>(dir) : std::nullopt, connection, true, ctx.Err);
}

tovrik::TCliCommand ssh_reg("ssh", kUsage,
                            "talk to a BBS over SSH on standard input and output; with --rz, ZModem downloads "
                            "land in DIR (exit code 3 when one failed); the host key is checked against the "
                            "program's known_hosts beside its settings",
                            SshCommand);

}  // namespace
