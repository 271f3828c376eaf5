// The replies of a packet not yet sent: saving one with its full values, listing
// them, replacing one in place and deleting one. The reply file and its sidecar
// are kept in step; every change is written into new files first and renamed over
// the old ones only once they are whole, so that a failure leaves both as they were.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/ReplyHeaders.h"
#include "qwk/Vardec.h"

namespace tovrik {

// Appends a built reply (BuildReply) to the packet's reply file as AppendReply
// does, and its full values to the sidecar. Returns the reply file's path. Throws
// EQwkError when either cannot be written; nothing is saved then.
std::filesystem::path AppendReplyWithHeaders(const std::filesystem::path& packetDir, std::string_view bbsId,
                                             std::string_view reply, const TReplyHeaders& values);

// One queued reply as the list shows it. Texts are code page 437.
struct TQueuedReply {
  std::string Conference;
  std::string To;        // full: from the sidecar, else the header field
  std::string Subject;   // the same
  std::size_t Size = 0;  // bytes of text, the zero fill of the last block left out
  QwkBlock Header{};
  std::string Text;      // the text bytes (lines ended by 227), without the zero fill
  TReplyHeaders Values;  // what goes into HEADERS.DAT for it
  bool Listed = false;   // the values come from the sidecar
};

class TReplyQueue {
 public:
  // The packet's reply file and sidecar; an empty queue when there is no reply
  // file. Throws EQwkError when the reply file cannot be read.
  static TReplyQueue Load(const std::filesystem::path& packetDir, std::string_view bbsId);

  const std::vector<TQueuedReply>& Replies() const { return replies_; }
  const std::filesystem::path& File() const { return file_; }

  // Replaces reply `index` (from 0) in place: its header keeps all but subject, to
  // field and block count; its full values keep their time and In-Reply-To.
  // Texts are code page 437, `text` as stored (lines ended by 227). Throws
  // EQwkError for an index out of range, a text too long, or a failed write; the
  // files and this queue then stay as they were.
  void Replace(std::size_t index, const std::string& subject, const std::string& to, const std::string& text);

  // Deletes reply `index`; the replies after it move up. Throws as Replace does.
  void Delete(std::size_t index);

 private:
  void Rewrite(std::size_t index, const std::optional<std::string>& replacement, const TReplyHeaders* values);

  std::filesystem::path file_;
  TReplyFileContents contents_;
  std::vector<TSidecarEntry> sidecar_;
  std::vector<TQueuedReply> replies_;
};

}  // namespace tovrik
