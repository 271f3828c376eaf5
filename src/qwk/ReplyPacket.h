// The reply packet: the packet's reply file (BBS ID + ".MSG") in a ZIP archive
// named BBS ID + ".REP", the form in which a BBS's mail door takes replies in; and
// what becomes of the reply file once the packet has been sent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrik {

// The reply packet's file name for a BBS ID: the same safe file-name characters as
// the reply file's, + ".REP". Throws EQwkError when none are left.
std::string ReplyPacketName(std::string_view bbsId);

// The replies a reply file holds: its header blocks, followed from the second block
// (the first holds the BBS ID) by their block counts, up to the first block that is
// no header or whose count runs past the end of the file.
int CountReplies(const std::filesystem::path& replyFile);

// True when the packet's door reads "To: " and "Subject: " lines at the top of a
// reply's text: it sent TOREADER.EXT, its DOOR.ID names QWKE, or a message of the
// packet starts with such lines itself.
bool DoorReadsKludges(const std::filesystem::path& packetDir);

// What the reply packet holds. Unless a reply's sidecar values hold what its
// header fields cannot (a To or Subject longer than its field, or the Message-ID
// it answers), the reply file goes as it is, alone. Otherwise HEADERS.DAT comes too, with a section for
// every reply (from its header fields where the sidecar has none), and when the
// door reads "To: "/"Subject: " lines, a reply whose full To or Subject is longer
// than its field gets those lines at the top of its text.
struct TReplyPacketContents {
  std::optional<std::string> ReplyFile;  // BBSID.MSG as packed; none: the reply file as it is
  std::optional<std::string> HeadersDat;
  int Replies = 0;
};
// Throws EQwkError when the reply file cannot be read.
TReplyPacketContents BuildReplyPacketContents(const std::filesystem::path& packetDir,
                                              const std::filesystem::path& replyFile);

struct TPackedReplies {
  std::filesystem::path Packet;     // the reply packet written
  std::filesystem::path ReplyFile;  // the reply file it holds
  int Replies = 0;                  // as CountReplies counts them
};

// Packs the reply file of the packet in `packetDir` into `folder`/BBSID.REP, as
// a member named BBSID.MSG (deflated, dated as the file), and HEADERS.DAT when
// BuildReplyPacketContents gives one. None, building
// nothing, when the packet has no reply file or its reply file holds no reply.
// The archive is written into a temporary file in `folder` and renamed over the
// packet's name only when it is complete, so that an existing reply packet is
// replaced by a whole one or not at all. Throws EQwkError with the reason, leaving
// `folder` as it was, when the packet cannot be built.
std::optional<TPackedReplies> PackReplies(const std::filesystem::path& packetDir, std::string_view bbsId,
                                          const std::filesystem::path& folder);

// What became of the reply file after an upload.
enum class TSentOutcome {
  soRenamed,       // the reply file is now SentFile
  soNotSent,       // the upload did not finish with code 0: nothing changed
  soNoReplyFile,   // the packet has no reply file
  soNotInUpload,   // the uploaded file does not hold the reply file as it is now
};

struct TSentReplies {
  TSentOutcome Outcome = TSentOutcome::soNotSent;
  std::filesystem::path SentFile;
};

// True when `replyPacket` is a reply packet that holds the packet's reply file
// exactly as it is now (as packed): the replies queued now, none sent already
// and none written after it was built. False for anything else, a file that is
// not there or not a ZIP archive included.
bool HoldsQueuedReplies(const std::filesystem::path& packetDir, std::string_view bbsId,
                        const std::filesystem::path& replyPacket);

// Renames `file` to its name + ".SENT", or the first free name of ".SENT-1",
// ".SENT-2", ...: an existing file is never replaced. Returns the new path;
// throws EQwkError when the rename fails.
std::filesystem::path RenameAsSent(const std::filesystem::path& file);

// After the upload of `uploaded` finished with `finishCode`: when the code is 0 and
// the uploaded file is a reply packet holding this packet's reply file exactly as
// it is now (as packed), the reply file is renamed to its name + ".SENT" (kept, with
// its sidecar renamed to match, so that the
// same replies are neither packed nor posted twice). An existing file of that name
// is never replaced: the first free name of ".SENT-1", ".SENT-2", ... is taken.
// In every other case the reply file stays as it is: replies written after the
// packet was built are not put aside unsent. Throws EQwkError when the rename
// fails.
TSentReplies MarkRepliesSent(const std::filesystem::path& packetDir, std::string_view bbsId,
                             const std::filesystem::path& uploaded, int finishCode);

}  // namespace tovrik
