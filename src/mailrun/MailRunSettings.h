// The mail run's settings: the transfers' own in section [MailRun] of the
// settings file, and each BBS's address, QWK ID and user name in its entry of the
// dialing directory. Passwords are never among them: they live in the desktop's
// secret store, ~/.netrc, or the user's head.
#pragma once

#include <optional>
#include <string_view>

#include "config/BbsDirectory.h"
#include "config/IniFile.h"
#include "mailrun/MailRun.h"

namespace tovrik {

inline constexpr std::string_view kMailRunSection = "MailRun";

// CaFile, ConnectTimeout and StallTimeout (milliseconds, 100 to 3600000); the
// defaults for what is missing or out of range.
TMailTransferSettings ReadTransferSettings(const TIniFile& ini);
void WriteTransferSettings(TIniFile& ini, const TMailTransferSettings& settings);

// A BBS's mail-run account (its MailRunUrl, QwkId and MailRunUser); none when it
// has no mail-run address.
std::optional<TMailRunAccount> MailRunAccount(const TBbsEntry& entry);
// The directory's first BBS of that QWK ID (letter case aside); null for none.
const TBbsEntry* FindBbsByQwkId(const TBbsDirectory& directory, std::string_view qwkId);

}  // namespace tovrik
