#include "support/SshServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovrik::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A port nobody listens on now (the kernel's choice for port 0).
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool Quiet(const std::vector<std::string>& argv) {
  TChildProcess child(argv, false);
  return child.Started() && child.Exited(kPeerWait) && child.ExitCode == 0;
}

}  // namespace

TTestSshServer::TTestSshServer(const std::vector<std::string>& bbsOptions, TSshService service) {
  if (access(kSshd, X_OK) != 0) {
    problem_ = "OpenSSH's sshd is not installed (package openssh-server)";
    return;
  }
  // mkdtemp fills in the X's in place, hence a writable array. dir_ stays empty until it succeeds,
  // so the destructor then has nothing to remove.
  char pattern[] = "/tmp/tovrik-sshd-XXXXXX";
  if (!mkdtemp(pattern)) {
    problem_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  if (const passwd* pw = getpwuid(getuid())) user_ = pw->pw_name;
  // Run as root, sshd wants its privilege separation folder.
  if (geteuid() == 0) fs::create_directories("/run/sshd");
  if (!Quiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_key"}) ||
      !Quiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/user_key"})) {
    problem_ = "ssh-keygen failed (package openssh-client)";
    return;
  }
  fs::copy_file(dir_ + "/user_key.pub", dir_ + "/authorized_keys");
  chmod(dir_.c_str(), 0755);

  std::string command = std::string(TOVRIK_TEST_BBS_PATH) + " --stdio --log " + dir_ + "/bbs.log";
  // Single quotes keep an option whole in the login shell that runs ForceCommand: a b arrives as
  // one argument. An option must therefore contain no single quote itself.
  for (const std::string& o : bbsOptions) command += " '" + o + "'";
  if (service == TSshService::Sftp) command = "internal-sftp";
  port_ = FreePort();
  std::ofstream config(dir_ + "/sshd_config");
  config << "ListenAddress 127.0.0.1\n"
         << "Port " << port_ << "\n"
         << "HostKey " << dir_ << "/host_key\n"
         << "PidFile none\n"
         << "UsePAM no\n"
         << "StrictModes no\n"
         << "PermitRootLogin yes\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
         << "PrintMotd no\n"
         << "LogLevel ERROR\n"
         << "Subsystem sftp internal-sftp\n"
         << "ForceCommand " << command << "\n";
  // Closing writes out the buffered configuration, which sshd reads as soon as Start launches it.
  config.close();
  Start();
}

TTestSshServer::~TTestSshServer() {
  if (sshd_) sshd_->Stop();
  sshd_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool TTestSshServer::Start() {
  // -D keeps sshd in the foreground, so the child is the daemon itself and Exited and Stop act on
  // it.
  sshd_ = std::make_unique<TChildProcess>(
      std::vector<std::string>{kSshd, "-D", "-e", "-f", dir_ + "/sshd_config"}, false);
  const auto deadline = std::chrono::steady_clock::now() + kPeerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) {
      problem_.clear();
      return true;
    }
    // Also the pause between probes: up to 20 ms, ending the loop early once sshd has exited.
    if (sshd_->Exited(std::chrono::milliseconds(20))) break;
  }
  problem_ = "sshd did not start on port " + std::to_string(port_);
  return false;
}

std::string TTestSshServer::Address() const { return user_ + "@127.0.0.1:" + std::to_string(port_); }

// Empty when there is no log, as with the Sftp service, where internal-sftp replaces the command
// that carries --log.
std::string TTestSshServer::BbsLog() const {
  std::ifstream in(dir_ + "/bbs.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TTestSshServer::ChangeHostKey() {
  if (sshd_) sshd_->Stop();
  sshd_.reset();
  // ssh-keygen asks before overwriting a key file, so the old pair goes first. The port and
  // user_key stay, so a client meets a new host key at the same address.
  fs::remove(dir_ + "/host_key");
  fs::remove(dir_ + "/host_key.pub");
  if (!Quiet({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_key"})) return false;
  return Start();
}

}  // namespace tovrik::test
