// A session bus with gnome-keyring-daemon's Secret Service on it, started by a
// test in a home folder of its own: the desktop's secret store as the program
// finds it, without the user's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace tovrik::test {

// A session bus with a Secret Service on it, in the folder's own home, for the
// whole of this test program (the bus address is read once, at the first use).
class TSecretService {
 public:
  explicit TSecretService(const std::filesystem::path& home) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
      if (!HaveProgram(tool)) {
        missing_ = std::string(tool) + " is not installed";
        return;
      }
    }
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");  // no desktop's own wallet: the Secret Service
    bus_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true);
    if (!bus_->ReadUntil("\n")) {
      missing_ = "the session bus did not start";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Output.substr(0, bus_->Output.find('\n')).c_str(), 1);
    keyring_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true);
    keyring_->Write("the keyring's own password");
    keyring_->CloseInput();
    const RunResult owned = Run({"gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"});
    if (owned.ExitCode != 0) missing_ = "the Secret Service did not start: " + owned.Err;
  }
  ~TSecretService() {
    if (keyring_) keyring_->Stop();
    if (bus_) bus_->Stop();
  }
  TSecretService(const TSecretService&) = delete;
  TSecretService& operator=(const TSecretService&) = delete;
  const std::string& Missing() const { return missing_; }

 private:
  std::string missing_;
  std::unique_ptr<TChildProcess> bus_;
  std::unique_ptr<TChildProcess> keyring_;
};

}  // namespace tovrik::test
