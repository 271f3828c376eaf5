// Replies: the completed header block and text blocks of one reply, and the reply
// file (BBS ID + ".MSG") they are appended to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qwk/QwkMessage.h"
#include "qwk/Vardec.h"

namespace tovrik {

// The longest reply text accepted, in bytes. Longer texts are refused, not cut.
constexpr std::size_t MaxReplyLength = 65535;

// What a reply takes from outside the answered header.
struct ReplyFields {
  std::string Subject;           // "No Subject" when empty
  std::string ConferenceNumber;  // of the current conference; a plain decimal number
  std::string UserHandle;        // the from field
  std::optional<std::string> To; // the to field; none: the answered message's from field
  QwkDateTime Now;               // written as MM-DD-YY and HH:MM, as doors read them
};

// The header block and text blocks of a reply to `answered`: the answered header's
// bytes stay where no field is written, and its message number becomes the reply's
// reference, so that the BBS threads the reply under it. The text is message text
// as it is to be stored (code page 437, lines ended by 227), written in
// ceil(length / 128) blocks, the last one zero-filled.
// Throws EQwkError, building nothing, for a text longer than MaxReplyLength or a
// conference number that is not a decimal number from 0 to 65535.
std::string BuildReply(const QwkBlock& answered, const ReplyFields& fields, std::string_view text);

// A queued reply (header block and text blocks as in the reply file) with a new
// subject ("No Subject" when empty), to field and text; everything else of its
// header stays. Throws EQwkError, building nothing, for a text longer than
// MaxReplyLength.
std::string RewriteReply(QwkBlock header, std::string_view subject, std::string_view to, std::string_view text);

// The reply file name for a BBS ID: its safe file-name characters + ".MSG". Throws
// EQwkError when none are left.
std::string ReplyFileName(std::string_view bbsId);

// Appends a built reply to the packet's reply file: an existing file (any letter
// case) is continued after its last whole block; a new one starts with the BBS ID
// block. The reply goes out in one write. Returns the file's path. Throws EQwkError
// when the file cannot be written; the file is then cut back to what it was before
// (a file this reply created is removed), so that it never ends in a header whose
// blocks are missing.
std::filesystem::path AppendReply(const std::filesystem::path& packetDir, std::string_view bbsId,
                                  std::string_view reply);

}  // namespace tovrik
