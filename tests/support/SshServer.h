// An OpenSSH server run by a test, as a process of its own on 127.0.0.1: its own
// configuration, host key and authorized key in a temporary folder, public-key
// login for the user running the test, and the tests' own BBS (tovrik-test-bbs
// --stdio) as the command of every session. Stopped, with its folder removed,
// when the object goes. Without GoogleTest, so that the benchmarks can use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tovrik::test {

// What every session gets: the tests' BBS, or SSH's file transfer (SFTP) on the
// machine's folders.
enum class TSshService { Bbs, Sftp };

class TTestSshServer {
 public:
  // bbsOptions: the BBS's options (see tests/support/bbs/TestBbs.cpp) besides
  // --stdio and --log.
  explicit TTestSshServer(const std::vector<std::string>& bbsOptions, TSshService service = TSshService::Bbs);
  ~TTestSshServer();
  TTestSshServer(const TTestSshServer&) = delete;
  TTestSshServer& operator=(const TTestSshServer&) = delete;

  // Why the server could not start (sshd or ssh-keygen missing, no port); empty
  // once it listens.
  const std::string& Problem() const { return problem_; }
  bool Started() const { return problem_.empty(); }
  uint16_t Port() const { return port_; }
  const std::string& User() const { return user_; }
  // "USER@127.0.0.1:PORT".
  std::string Address() const;
  // The private key the server accepts, and the folder for the test's own files.
  std::string UserKey() const { return dir_ + "/user_key"; }
  const std::string& Folder() const { return dir_; }
  // The BBS's log of its sessions so far.
  std::string BbsLog() const;

  // Restarts the server on the same port with a new host key.
  bool ChangeHostKey();

 private:
  bool Start();

  std::string dir_;
  std::string user_;
  uint16_t port_ = 0;
  std::string problem_;
  std::unique_ptr<TChildProcess> sshd_;
};

}  // namespace tovrik::test
