/*
 * Translates between stored settings and what the mail run takes: transfer settings from and to
 * the INI file, and accounts from entries of the dialing directory. Bad timeouts are replaced on
 * reading; an account's QWK ID is passed on unchecked, and TMailRun::Run tests it.
 */
#include "mailrun/MailRunSettings.h"

#include <algorithm>
#include <cctype>

namespace tovrik {

namespace {

constexpr int32_t kShortestTimeoutMs = 100;
constexpr int32_t kLongestTimeoutMs = 3600 * 1000;

// A value out of range gives the fallback, not the nearest limit: 50 does not become 100.
int ReadTimeout(const TIniFile& ini, std::string_view key, int fallback) {
  const int32_t value = ini.ReadInteger(kMailRunSection, key, fallback);
  return value < kShortestTimeoutMs || value > kLongestTimeoutMs ? fallback : value;
}

}  // namespace

TMailTransferSettings ReadTransferSettings(const TIniFile& ini) {
  TMailTransferSettings settings;
  settings.CaFile = ini.ReadString(kMailRunSection, "CaFile", "");
  // The field still holds its built-in default here, which serves as the fallback.
  settings.ConnectTimeoutMs = ReadTimeout(ini, "ConnectTimeout", settings.ConnectTimeoutMs);
  settings.StallTimeoutMs = ReadTimeout(ini, "StallTimeout", settings.StallTimeoutMs);
  return settings;
}

void WriteTransferSettings(TIniFile& ini, const TMailTransferSettings& settings) {
  ini.WriteString(kMailRunSection, "CaFile", settings.CaFile);
  ini.WriteInteger(kMailRunSection, "ConnectTimeout", settings.ConnectTimeoutMs);
  ini.WriteInteger(kMailRunSection, "StallTimeout", settings.StallTimeoutMs);
}

std::optional<TMailRunAccount> MailRunAccount(const TBbsEntry& entry) {
  if (entry.MailRunUrl.empty()) return std::nullopt;
  return TMailRunAccount{entry.MailRunUrl, entry.QwkId, entry.MailRunUser};
}

const TBbsEntry* FindBbsByQwkId(const TBbsDirectory& directory, std::string_view qwkId) {
  for (const TBbsEntry& entry : directory.Entries) {
    // The lengths must be compared first, because std::equal reads as many characters from the
    // entry as qwkId has.
    if (entry.QwkId.size() == qwkId.size() &&
        std::equal(qwkId.begin(), qwkId.end(), entry.QwkId.begin(), [](unsigned char a, unsigned char b) {
          return std::tolower(a) == std::tolower(b);
        }))
      return &entry;
  }
  return nullptr;
}

}  // namespace tovrik
