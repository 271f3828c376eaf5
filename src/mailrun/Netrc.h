// The mail run's passwords on the command line: ~/.netrc, the file other
// network programs read them from ("machine HOST login USER password PASSWORD",
// or "default ..." for every other host).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrik {

struct TNetrcLogin {
  std::string Login;
  std::string Password;
};

// The login for host in file: the first "machine" entry of that host (and of
// that login, when user is given), else the "default" entry. None with Error
// empty when the file or an entry is missing. None with the reason in Error when
// the file may not be trusted with passwords: not a regular file of this user's,
// or readable or writable by anyone else (chmod 600 mends that).
std::optional<TNetrcLogin> NetrcLogin(const std::filesystem::path& file, const std::string& host,
                                      const std::string& user, std::string& Error);

// The host of an address ("ftp://user@bbs.example.org:2121/x" -> "bbs.example.org";
// an IPv6 address without its brackets); empty when it has none.
std::string AddressHost(const std::string& address);

}  // namespace tovrik
