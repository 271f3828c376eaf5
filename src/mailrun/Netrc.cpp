/*
 * Finds the login for a host in a netrc file and takes the host out of an address. NetrcLogin
 * opens the file, checks its owner and rights on the open descriptor, and reads it whole; Words
 * then cuts the text into a flat list, which is walked entry by entry. Errors about the file go
 * into Error, while a missing file or entry leaves it empty.
 */
#include "mailrun/Netrc.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovrik {

namespace {

// The file's words: blanks separate them; a word in double quotes may hold
// blanks and backslash escapes. A "macdef" runs to the next empty line.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash takes the next character as it is, so "a\"b" in the file gives a"b. One at
        // the very end of the text is kept.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
      ++i;
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) word += text[i++];
    }
    if (word == "macdef") {
      // The macro's name and body are skipped with the keyword; without an empty line after them,
      // the rest of the file is skipped.
      const size_t end = text.find("\n\n", i);
      i = end == std::string::npos ? text.size() : end + 2;
      continue;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::optional<TNetrcLogin> NetrcLogin(const std::filesystem::path& file, const std::string& host,
                                      const std::string& user, std::string& Error) {
  Error.clear();
  // O_NOFOLLOW makes a symbolic link fail here, which is reported as an error.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) Error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
    return std::nullopt;
  }
  struct stat sb {};
  std::string text;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid()) {
    Error = file.string() + " is not a file of yours: it is not used.";
  } else if (sb.st_mode & (S_IRWXG | S_IRWXO)) {
    Error = file.string() + " can be read or changed by others: it is not used (chmod 600 " + file.string() + ").";
  } else {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    if (n < 0) Error = "Cannot read " + file.string() + ": " + std::strerror(errno) + ".";
  }
  close(fd);
  if (!Error.empty()) return std::nullopt;

  const std::vector<std::string> words = Words(text);
  std::optional<TNetrcLogin> fallback;
  for (size_t i = 0; i < words.size();) {
    const bool isDefault = words[i] == "default";
    if (!isDefault && !(words[i] == "machine" && i + 1 < words.size())) {
      ++i;
      continue;
    }
    const std::string machine = isDefault ? std::string() : words[i + 1];
    i += isDefault ? 1 : 2;
    TNetrcLogin login;
    while (i < words.size() && words[i] != "machine" && words[i] != "default") {
      if (i + 1 < words.size() && words[i] == "login") login.Login = words[i + 1];
      else if (i + 1 < words.size() && words[i] == "password") login.Password = words[i + 1];
      // A keyword is passed together with its value, so a password that reads "machine" does not
      // start a new entry.
      i += i + 1 < words.size() && (words[i] == "login" || words[i] == "password" || words[i] == "account") ? 2 : 1;
    }
    // An entry without a login stays in play; the caller has to handle the empty Login.
    if (!user.empty() && !login.Login.empty() && login.Login != user) continue;
    if (!isDefault && machine == host) return login;
    // The search goes on after a "default" entry, so a matching "machine" further down still wins.
    if (isDefault && !fallback) fallback = login;
  }
  return fallback;
}

std::string AddressHost(const std::string& address) {
  CURLU* url = curl_url();
  std::string host;
  char* part = nullptr;
  // The flag admits schemes this libcurl was not built with. An address without a scheme fails and
  // gives an empty host.
  if (curl_url_set(url, CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  curl_free(part);
  curl_url_cleanup(url);
  return host;
}

}  // namespace tovrik
