// The mail run's settings in the settings file: the transfers' own in section
// [MailRun], and each BBS's in a section [MailRun QWKID] of its own. Passwords are
// never among them: they live in the desktop's secret store, ~/.netrc, or the
// user's head.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/IniFile.h"
#include "mailrun/MailRun.h"

namespace tovrik {

inline constexpr std::string_view kMailRunSection = "MailRun";

// CaFile, ConnectTimeout and StallTimeout (milliseconds, at least 100); the
// defaults for what is missing or out of range.
TTransferSettings ReadTransferSettings(const TIniFile& ini);
void WriteTransferSettings(TIniFile& ini, const TTransferSettings& settings);

// The section of a BBS's mail-run settings.
std::string MailRunAccountSection(std::string_view qwkId);
// The BBS of that QWK ID (its letter case aside); none when it has no address.
std::optional<TMailRunAccount> ReadMailRunAccount(const TIniFile& ini, std::string_view qwkId);
// Address, QwkId and User into the BBS's section. Throws EIniFileError for a
// value with a line break in it.
void WriteMailRunAccount(TIniFile& ini, const TMailRunAccount& account);

}  // namespace tovrik
