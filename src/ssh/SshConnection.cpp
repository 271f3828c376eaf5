/*
 * Opens a shell on an SSH server and presents it to the program as one end of a local socket pair.
 * Open runs its steps on the calling thread in a fixed order: connect, check the host key, log in,
 * start the shell, start the pump thread. From then on only the pump touches the libssh session,
 * carrying bytes between channel and socket. Resize leaves the new size under a lock and wakes the
 * pump through an event descriptor. Destruction stops and joins the pump before it frees anything.
 * Failures while opening are thrown as ESshError.
 */
#include "ssh/SshConnection.h"

#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovrik {

namespace fs = std::filesystem;

TSshAddress ParseSshAddress(std::string_view address) {
  // A copy of the address as given, for the error texts, because `address` loses its user part on
  // the way.
  const std::string whole(address);
  const auto bad = [&](const std::string& why) { return ESshError("The SSH address \"" + whole + "\" " + why + "."); };
  TSshAddress a;
  // The last @ splits, so a user name may hold one itself: "a@b@host" gives user "a@b" and host
  // "host".
  if (const size_t at = address.rfind('@'); at != std::string_view::npos) {
    a.User = std::string(address.substr(0, at));
    address.remove_prefix(at + 1);
    if (a.User.empty()) throw bad("names no user before the @");
  }
  std::string_view port;
  // Brackets let an IPv6 address carry a port: "[::1]:2323" gives host "::1" and port 2323.
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) throw bad("has no closing bracket");
    a.Host = std::string(address.substr(1, close - 1));
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw bad("has text after the bracket");
      port = rest.substr(1);
      if (port.empty()) throw bad("has no port after the colon");
    }
  } else if (const size_t colon = address.find(':');
             colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos) {
    a.Host = std::string(address.substr(0, colon));
    port = address.substr(colon + 1);
    if (port.empty()) throw bad("has no port after the colon");
  } else {
    // Two or more colons without brackets land here, so "::1" is taken whole as the host and not
    // split at a colon.
    a.Host = std::string(address);  // a host name, or an IPv6 address without a port
  }
  if (a.Host.empty()) throw bad("names no host");
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared as well:
    // "22x" is refused, and so are 0, 65536 and numbers too big for `value`.
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
      throw bad("has a port that is not a number from 1 to 65535");
    a.Port = static_cast<uint16_t>(value);
  }
  return a;
}

namespace {

// Writes the host the way ParseSshAddress reads it: an IPv6 address in brackets, and the port only
// when it is not 22, as in "[::1]:2323".
std::string Target(const TSshOptions& o) {
  std::string host = o.Host.find(':') != std::string::npos ? "[" + o.Host + "]" : o.Host;
  return o.Port == 22 ? host : host + ":" + std::to_string(o.Port);
}

// Frees a libssh string or key when it goes.
struct TSshString {
  char* text = nullptr;
  ~TSshString() { ssh_string_free_char(text); }
};
// Must stay a single local like the string holder above, since a copy would free the same key
// twice.
struct TSshKey {
  ssh_key key = nullptr;
  ~TSshKey() { ssh_key_free(key); }
};

}  // namespace

class TSshConnection::TImpl {
 public:
  // Open can throw at any step, so each part is tested before it is released. The pump goes first
  // because it uses the channel, the session and the descriptors; the channel is freed before the
  // session it belongs to.
  ~TImpl() {
    Stop();
    if (channel_) {
      if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    if (session_) {
      ssh_disconnect(session_);
      ssh_free(session_);
    }
    for (int fd : {callerFd_, pumpFd_, wakeFd_})
      if (fd >= 0) close(fd);
  }

  void Open(const TSshOptions& o, const TSshPrompts& prompts) {
    options_ = o;
    session_ = ssh_new();
    if (!session_) throw ESshError("Could not start an SSH session.");
    const int port = o.Port;
    // libssh takes whole seconds, so the milliseconds are rounded up, with 1 as the least: 1500
    // gives 2, and 0 gives 1.
    const long seconds = std::max(1, (o.ConnectTimeoutMs + 999) / 1000);
    const bool no = false;
    const std::string knownHosts = o.KnownHostsFile.string();
    ssh_options_set(session_, SSH_OPTIONS_HOST, o.Host.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    if (!o.User.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, o.User.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    // Only the program's own known hosts count, and no ~/.ssh/config changes
    // where the connection goes.
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session_) != SSH_OK)
      throw ESshError("Could not connect to " + Target(o) + ": " + ssh_get_error(session_) + ".");
    // The host key is settled before the login, so that no password goes to a server whose key was
    // refused.
    CheckHostKey(prompts);
    Authenticate(prompts);
    StartShell();
    StartPump();
  }

  int CallerFd() const { return callerFd_; }
  const std::string& Fingerprint() const { return fingerprint_; }

  // Can be called while the pump runs, as it does not touch the session itself. Several calls
  // before the pump gets round to them leave only the last size.
  void Resize(int columns, int rows) {
    {
      std::lock_guard lk(resizeLock_);
      resize_ = {columns, rows};
      resizePending_ = true;
    }
    Wake();
  }

 private:
  void CheckHostKey(const TSshPrompts& prompts) {
    TSshKey key;
    if (ssh_get_server_publickey(session_, &key.key) != SSH_OK)
      throw ESshError("The server " + Target(options_) + " sent no host key.");
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
      throw ESshError("Could not read the host key of " + Target(options_) + ".");
    // libssh allocates both the hash and its printable form; the hash is released right after use,
    // the text when the holder goes.
    TSshString text{ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)};
    ssh_clean_pubkey_hash(&hash);
    fingerprint_ = text.text ? text.text : "";

    switch (ssh_session_is_known_server(session_)) {
      case SSH_KNOWN_HOSTS_OK:
        return;
      case SSH_KNOWN_HOSTS_CHANGED:
      case SSH_KNOWN_HOSTS_OTHER:
        // Never accepted: a changed key is what an attack on the connection looks like.
        throw ESshError("WARNING: the host key of " + Target(options_) +
                        " has changed (it is now " + fingerprint_ +
                        "). Someone may be intercepting the connection, so Tovrik refuses it. If the "
                        "BBS really has a new key, remove its line from " + options_.KnownHostsFile.string() +
                        ".");
      // No key is known for this host yet, so the question below decides.
      case SSH_KNOWN_HOSTS_UNKNOWN:
      case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
      case SSH_KNOWN_HOSTS_ERROR:
      default:
        throw ESshError("Could not check the host key of " + Target(options_) + ": " + ssh_get_error(session_) +
                        ".");
    }
    // Without a callback to ask, a new key counts as refused.
    if (!prompts.AcceptNewHostKey || !prompts.AcceptNewHostKey(Target(options_), fingerprint_))
      throw ESshError("The host key of " + Target(options_) + " (" + fingerprint_ + ") was not accepted.");
    // The error code is not looked at, because a directory that could not be made shows up as a
    // failure to write the file just below.
    std::error_code ec;
    if (options_.KnownHostsFile.has_parent_path()) fs::create_directories(options_.KnownHostsFile.parent_path(), ec);
    if (ssh_session_update_known_hosts(session_) != SSH_OK)
      throw ESshError("Could not remember the host key in " + options_.KnownHostsFile.string() + ": " +
                      ssh_get_error(session_) + ".");
  }

  void Authenticate(const TSshPrompts& prompts) {
    // The "none" request has to come first: the server's answer to it carries the list of methods
    // that ssh_userauth_list returns. A server that asks for no login lets the user in right here.
    if (ssh_userauth_none(session_, nullptr) == SSH_AUTH_SUCCESS) return;
    const int methods = ssh_userauth_list(session_, nullptr);
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      if (options_.UseAgent && std::getenv("SSH_AUTH_SOCK") && ssh_userauth_agent(session_, nullptr) == SSH_AUTH_SUCCESS)
        return;
      // The default keys are tried only when no key files were named; named files replace them.
      if (options_.Identities.empty()) {
        if (ssh_userauth_publickey_auto(session_, nullptr, nullptr) == SSH_AUTH_SUCCESS) return;
      }
      for (const fs::path& file : options_.Identities) {
        TSshKey key;
        // No passphrase and no callback for one are passed, so a key file that needs one ends the
        // login with this error instead of moving on to the password.
        if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key.key) != SSH_OK)
          throw ESshError("Could not read the key file " + file.string() + ".");
        if (ssh_userauth_publickey(session_, nullptr, key.key) == SSH_AUTH_SUCCESS) return;
      }
    }
    const std::string who = (options_.User.empty() ? std::string() : options_.User + "@") + Target(options_);
    if (prompts.Password) {
      // Up to three tries. Keyboard-interactive is preferred when the server offers both; a
      // cancelled prompt throws at once, and an SSH_AUTH_ERROR ends the tries early, since asking
      // again would not help.
      for (int attempt = 0; attempt < 3; ++attempt) {
        int result = SSH_AUTH_DENIED;
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
          result = KeyboardInteractive(prompts, who);
        } else if (methods & SSH_AUTH_METHOD_PASSWORD) {
          const auto password = prompts.Password("Password for " + who + ": ");
          if (!password) throw ESshError("Logging in to " + who + " was cancelled.");
          result = ssh_userauth_password(session_, nullptr, password->c_str());
        } else {
          break;
        }
        if (result == SSH_AUTH_SUCCESS) return;
        if (result == SSH_AUTH_ERROR) break;
      }
    }
    throw ESshError("Permission denied for " + who + ": no accepted key, or a wrong password.");
  }

  int KeyboardInteractive(const TSshPrompts& prompts, const std::string& who) {
    // The server may ask in several rounds. SSH_AUTH_INFO means that questions are waiting; once
    // they are answered, the next call sends the answers and gets either a further round or the
    // final result. A round without questions just goes on to the next call.
    for (;;) {
      const int result = ssh_userauth_kbdint(session_, nullptr, nullptr);
      if (result != SSH_AUTH_INFO) return result;
      const int count = ssh_userauth_kbdint_getnprompts(session_);
      for (int i = 0; i < count; ++i) {
        char echo = 0;
        const char* prompt = ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
        std::string text = prompt && *prompt ? prompt : "Password: ";
        // Puts the login in front of a bare question so that the user sees whose password is
        // wanted: "Password: " becomes "ann@host Password: ".
        if (text.find(who) == std::string::npos) text = who + " " + text;
        const auto answer = prompts.Password(text);
        if (!answer) throw ESshError("Logging in to " + who + " was cancelled.");
        if (ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), answer->c_str()) < 0)
          return SSH_AUTH_ERROR;
      }
    }
  }

  void StartShell() {
    channel_ = ssh_channel_new(session_);
    if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK)
      throw ESshError("Could not open a session on " + Target(options_) + ": " + ssh_get_error(session_) + ".");
    // The terminal has to be requested before the shell so that the shell starts in it; when that
    // fails, the shell is not asked for.
    if (ssh_channel_request_pty_size(channel_, options_.TerminalType.c_str(), options_.Columns, options_.Rows) !=
            SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK)
      throw ESshError("The server " + Target(options_) + " started no shell: " + ssh_get_error(session_) + ".");
  }

  void StartPump() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw ESshError(std::string("Could not make the connection's socket pair: ") + std::strerror(errno) + ".");
    callerFd_ = pair[0];
    pumpFd_ = pair[1];
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw ESshError(std::string("Could not make an event: ") + std::strerror(errno) + ".");
    // The setup above relies on blocking calls. The pump must not wait inside libssh, where
    // neither the caller's bytes nor a wake would reach it, so the mode changes just before the
    // thread starts.
    ssh_set_blocking(session_, 0);
    pump_ = std::thread([this] { Pump(); });
  }

  // Wakes add up in the event's counter, and a single read by the pump clears them all. The result
  // can be ignored: a write fails for a full counter only when the event is readable already.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }

  // Does nothing when the pump was never started. The flag is set before the wake, so that the
  // woken pump finds it.
  void Stop() {
    if (!pump_.joinable()) return;
    stop_ = true;
    Wake();
    pump_.join();
  }

  // Writes all of data to the channel; false when the channel failed.
  bool WriteChannel(const char* data, size_t size) {
    while (size > 0) {
      const int n = ssh_channel_write(channel_, data, static_cast<uint32_t>(std::min<size_t>(size, 32768)));
      if (n == SSH_ERROR) return false;
      // Stop is looked at only in this branch, so a full window delays it by about 50 ms at most;
      // the false returned then ends the pump just as a failed channel does.
      if (n == 0) {
        // The channel's window is full: wait for the session to move.
        pollfd p{ssh_get_fd(session_), POLLIN, 0};
        poll(&p, 1, 50);
        if (stop_) return false;
        continue;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Carries bytes both ways until either side ends or Stop is called. The
  // channel's bytes are held while the caller's end is full, so that a caller
  // that reads slowly slows the BBS down instead of filling memory.
  void Pump() {
    // Bytes from `sent` on still have to reach the caller. The channel is read again only when
    // none are left, so at most one buffer of 65536 bytes is held here.
    std::string toCaller;
    size_t sent = 0;
    bool callerOpen = true;
    char buffer[65536];
    while (!stop_) {
      // The flag is a quick test without the lock. It is cleared under the lock and after the size
      // was read, so a Resize that comes in meanwhile waits, sets it again and is not lost.
      if (resizePending_) {
        std::lock_guard lk(resizeLock_);
        ssh_channel_change_pty_size(channel_, resize_.first, resize_.second);
        resizePending_ = false;
      }
      // The channel's side: what the session holds already, then what it reads.
      if (sent == toCaller.size()) {
        toCaller.clear();
        sent = 0;
        const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
        if (n > 0) {
          toCaller.assign(buffer, static_cast<size_t>(n));
        } else if (n == SSH_ERROR || ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) {
          shutdown(pumpFd_, SHUT_WR);  // the caller reads the end
          break;
        }
      }
      if (sent < toCaller.size()) {
        // The socket itself is blocking, so each call asks not to wait. MSG_NOSIGNAL turns a
        // vanished reader into an error instead of a SIGPIPE that would end the program.
        const ssize_t n = send(pumpFd_, toCaller.data() + sent, toCaller.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          break;  // the caller's end is gone
        }
      }
      // libssh may hold channel bytes it has already taken off the socket, which poll cannot see.
      // When there are some and nothing waits for the caller, the timeout is 0 so that they are
      // read at once; otherwise it is 1000 ms.
      const bool more = sent < toCaller.size() || ssh_channel_poll(channel_, 0) > 0;
      pollfd p[3] = {{ssh_get_fd(session_), POLLIN, 0},
                     {pumpFd_, static_cast<short>((callerOpen ? POLLIN : 0) | (sent < toCaller.size() ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
      if (poll(p, 3, more && sent == toCaller.size() ? 0 : 1000) < 0 && errno != EINTR) break;
      if (p[2].revents & POLLIN) {
        // Reading resets the counter; otherwise the event would stay readable and each later poll
        // would return at once.
        uint64_t count;
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
      }
      // A hang-up is handled like data, because recv then returns 0 and leads to the branch that
      // sends the end to the BBS.
      if (callerOpen && (p[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = recv(pumpFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          if (!WriteChannel(buffer, static_cast<size_t>(n))) break;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          // The caller ended its side: the BBS hears the end and the channel closes.
          callerOpen = false;
          ssh_channel_send_eof(channel_);
          break;
        }
      }
    }
  }

  TSshOptions options_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  std::string fingerprint_;
  int callerFd_ = -1;
  int pumpFd_ = -1;
  int wakeFd_ = -1;
  std::thread pump_;
  // Set by the thread that destroys the object and read by the pump, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex resizeLock_;
  // Columns and rows, guarded by resizeLock_.
  std::pair<int, int> resize_{80, 25};
  std::atomic<bool> resizePending_{false};
};

std::unique_ptr<TSshConnection> TSshConnection::Open(const TSshOptions& options, const TSshPrompts& prompts) {
  // If the opening throws, this pointer destroys the half-open TImpl, which releases whatever was
  // made so far.
  auto impl = std::make_unique<TImpl>();
  impl->Open(options, prompts);
  return std::unique_ptr<TSshConnection>(new TSshConnection(std::move(impl)));
}

TSshConnection::TSshConnection(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
// Defaulted here because deleting the TImpl needs its full definition.
TSshConnection::~TSshConnection() = default;
// The descriptor stays the connection's own and is closed with it, so the caller must not close
// it.
int TSshConnection::Fd() const { return impl_->CallerFd(); }
void TSshConnection::Resize(int columns, int rows) { impl_->Resize(columns, rows); }
// Written once, before the pump starts, so it can be read without a lock.
const std::string& TSshConnection::Fingerprint() const { return impl_->Fingerprint(); }

}  // namespace tovrik
