#include "mailrun/MailRunSettings.h"

namespace tovrik {

namespace {

constexpr int32_t kShortestTimeoutMs = 100;
constexpr int32_t kLongestTimeoutMs = 3600 * 1000;

int ReadTimeout(const TIniFile& ini, std::string_view key, int fallback) {
  const int32_t value = ini.ReadInteger(kMailRunSection, key, fallback);
  return value < kShortestTimeoutMs || value > kLongestTimeoutMs ? fallback : value;
}

}  // namespace

TTransferSettings ReadTransferSettings(const TIniFile& ini) {
  TTransferSettings settings;
  settings.CaFile = ini.ReadString(kMailRunSection, "CaFile", "");
  settings.ConnectTimeoutMs = ReadTimeout(ini, "ConnectTimeout", settings.ConnectTimeoutMs);
  settings.StallTimeoutMs = ReadTimeout(ini, "StallTimeout", settings.StallTimeoutMs);
  return settings;
}

void WriteTransferSettings(TIniFile& ini, const TTransferSettings& settings) {
  ini.WriteString(kMailRunSection, "CaFile", settings.CaFile);
  ini.WriteInteger(kMailRunSection, "ConnectTimeout", settings.ConnectTimeoutMs);
  ini.WriteInteger(kMailRunSection, "StallTimeout", settings.StallTimeoutMs);
}

std::string MailRunAccountSection(std::string_view qwkId) {
  return std::string(kMailRunSection) + " " + std::string(qwkId);
}

std::optional<TMailRunAccount> ReadMailRunAccount(const TIniFile& ini, std::string_view qwkId) {
  const std::string section = MailRunAccountSection(qwkId);
  TMailRunAccount account;
  account.Address = ini.ReadString(section, "Address", "");
  if (account.Address.empty()) return std::nullopt;
  account.QwkId = ini.ReadString(section, "QwkId", std::string(qwkId));
  account.User = ini.ReadString(section, "User", "");
  return account;
}

void WriteMailRunAccount(TIniFile& ini, const TMailRunAccount& account) {
  const std::string section = MailRunAccountSection(account.QwkId);
  ini.WriteString(section, "Address", account.Address);
  ini.WriteString(section, "QwkId", account.QwkId);
  ini.WriteString(section, "User", account.User);
}

}  // namespace tovrik
