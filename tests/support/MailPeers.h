// The servers the mail-run tests talk to, started by the test on 127.0.0.1: the
// FTP server (pyftpdlib, plain or with explicit TLS) and the tests' own QWK web
// endpoint (plain or TLS), both in tests/support/mailrun/; and self-signed
// certificates for them made with openssl. Standard C++ and POSIX only, without
// GoogleTest, so that the benchmarks start the same servers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tovrik::test {

// Debian's interpreter, where Debian's python3-pyftpdlib is installed (another
// python3 on the PATH may not see it).
inline constexpr const char* kDebianPython = "/usr/bin/python3";

enum class TMailPeer { Ftp, Ftps, Http, Https };

inline bool PeerUsesTls(TMailPeer peer) { return peer == TMailPeer::Ftps || peer == TMailPeer::Https; }
inline bool PeerIsHttp(TMailPeer peer) { return peer == TMailPeer::Http || peer == TMailPeer::Https; }
inline const char* PeerName(TMailPeer peer) {
  switch (peer) {
    case TMailPeer::Ftp: return "Ftp";
    case TMailPeer::Ftps: return "Ftps";
    case TMailPeer::Http: return "Http";
    case TMailPeer::Https: return "Https";
  }
  return "";
}

// Runs a program to its end; true when it exited with 0.
inline bool Succeeds(const std::vector<std::string>& argv) {
  TChildProcess child(argv, false);
  return child.Started() && child.Exited(kPeerWait) && child.ExitCode == 0;
}

// Empty when the peers can run, else why not (for TOVRIK_MISSING_PEER).
inline std::string MailPeersMissing() {
  static const std::string missing = [] {
    if (!std::filesystem::exists(kDebianPython)) return std::string("/usr/bin/python3 is not installed");
    if (!Succeeds({kDebianPython, "-c", "import pyftpdlib.servers, OpenSSL"}))
      return std::string("python3-pyftpdlib and python3-openssl are not installed");
    if (!Succeeds({"openssl", "version"})) return std::string("openssl is not installed");
    return std::string();
  }();
  return missing;
}

// A self-signed certificate for 127.0.0.1: dir/NAME.pem and dir/NAME.key.
inline bool MakeCertificate(const std::filesystem::path& dir, const std::string& name) {
  return Succeeds({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()});
}

struct TMailServerOptions {
  std::string QwkId = "TESTBBS";
  std::string User = "reader";
  std::string Password = "s3cret pass";
  std::string Certificate;  // dir/NAME without .pem/.key, for the TLS peers
  long StallAfter = -1;     // bytes of a packet sent before the server hangs
  bool KeepPacket = false;  // the web endpoint keeps the packet once confirmed
};

// One server serving `root`; Url() is the address the mail run is given.
class TMailServer {
 public:
  // TOVRIK_SOURCE_DIR: the project's root, where the servers' scripts are.
  TMailServer(TMailPeer peer, const std::filesystem::path& root, const TMailServerOptions& options) : peer_(peer) {
    const std::string script = std::string(TOVRIK_SOURCE_DIR) + "/tests/support/mailrun/" +
                               (PeerIsHttp(peer) ? "qwk_http_server.py" : "ftp_server.py");
    std::vector<std::string> argv{kDebianPython, script, root.string()};
    if (PeerIsHttp(peer)) argv.push_back(options.QwkId);
    argv.push_back(options.User);
    argv.push_back(options.Password);
    if (PeerUsesTls(peer)) {
      argv.insert(argv.end(), {"--tls", options.Certificate + ".pem", options.Certificate + ".key"});
    }
    if (options.StallAfter >= 0) argv.insert(argv.end(), {"--stall-after", std::to_string(options.StallAfter)});
    if (options.KeepPacket && PeerIsHttp(peer)) argv.push_back("--keep");
    process_ = std::make_unique<TChildProcess>(argv, true);
    if (process_->ReadUntil("PORT ")) {
      const size_t at = process_->Output.find("PORT ");
      if (process_->ReadUntil("\n", at)) port_ = std::stoi(process_->Output.substr(at + 5));
    }
  }
  ~TMailServer() { process_->Stop(); }
  TMailServer(const TMailServer&) = delete;
  TMailServer& operator=(const TMailServer&) = delete;
  bool Listening() const { return port_ > 0; }
  std::string Url() const {
    const std::string scheme = peer_ == TMailPeer::Ftp ? "ftp" : peer_ == TMailPeer::Ftps ? "ftps"
                               : peer_ == TMailPeer::Http ? "http" : "https";
    return scheme + "://127.0.0.1:" + std::to_string(port_) + (PeerIsHttp(peer_) ? "/qwk" : "/");
  }

 private:
  TMailPeer peer_;
  std::unique_ptr<TChildProcess> process_;
  int port_ = 0;
};

}  // namespace tovrik::test
