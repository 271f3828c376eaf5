/*
 * Adds, changes and removes replies in a reply file while keeping its sidecar in step. Entries are
 * tied to a reply by offset and CRC, so a change that moves messages means computing them anew.
 * TReplyQueue::Load parses both files and fills replies_ in the order of contents_.Messages, so
 * one index serves both. Replace and Delete go through Rewrite, which writes the files first and
 * changes the members only once the reply file has been replaced.
 */
#include "qwk/ReplyQueue.h"

#include <system_error>

#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/TempFile.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

// The sidecar entries that still match a message of the file.
std::vector<TSidecarEntry> Current(const TReplyFileContents& file, const std::vector<TSidecarEntry>& entries) {
  // Contents without messages, as for a reply file yet to be made, give no entries.
  std::vector<TSidecarEntry> kept;
  const auto matched = MatchSidecar(file, entries);
  for (std::size_t i = 0; i < file.Messages.size(); ++i) {
    if (matched[i]) kept.push_back(MakeSidecarEntry(file, file.Messages[i], *matched[i]));
  }
  return kept;
}

std::vector<TSidecarEntry> Joined(std::vector<TSidecarEntry> a, const std::vector<TSidecarEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TQueuedReply MakeQueued(const TReplyFileContents& file, const TReplyFileMessage& m, TReplyHeaders values, bool listed) {
  TQueuedReply reply;
  reply.Header = file.HeaderOf(m);
  reply.Conference = ReplyConference(reply.Header);
  reply.Text = std::string(file.TextOf(m));
  reply.Text.erase(reply.Text.find_last_not_of('\0') + 1);
  reply.Size = reply.Text.size();
  reply.Listed = listed;
  reply.Values = std::move(values);
  // Read from reply.Values, as values has just been moved from.
  reply.To = reply.Values.To;
  reply.Subject = reply.Values.Subject;
  return reply;
}

}  // namespace

fs::path AppendReplyWithHeaders(const fs::path& packetDir, std::string_view bbsId, std::string_view reply,
                                const TReplyHeaders& values) {
  const std::string name = ReplyFileName(bbsId);
  const auto existing = FindPacketFile(packetDir, name);
  const fs::path file = existing ? *existing : packetDir / name;
  TReplyFileContents contents;
  std::size_t offset = QwkBlockSize;  // after the BBS ID block of a new file
  if (existing) {
    contents = ParseReplyFile(ReadWholeFile(file));
    // Rounds down to a whole block, where the new reply is expected to start: with 128-byte
    // blocks, 1000 bytes give 7 * 128 = 896.
    offset = contents.Bytes.size() / QwkBlockSize * QwkBlockSize;
  }
  const fs::path sidecar = SidecarPath(file);
  std::error_code ec;
  const bool hadSidecar = fs::exists(sidecar, ec);
  const std::string oldSidecar = hadSidecar ? ReadWholeFile(sidecar) : std::string();

  // The sidecar first: an entry whose reply did not make it matches nothing.
  std::vector<TSidecarEntry> entries = Current(contents, ParseSidecar(oldSidecar));
  // A blank block stands in for the BBS ID so that the parser finds the reply in second place. The
  // CRC comes from the reply's own bytes and holds anywhere; only the offset has to be replaced.
  const TReplyFileContents alone = ParseReplyFile(std::string(QwkBlockSize, ' ') + std::string(reply));
  if (!alone.Messages.empty()) {
    TSidecarEntry entry = MakeSidecarEntry(alone, alone.Messages[0], values);
    entry.Offset = offset;
    entries.push_back(std::move(entry));
  }
  try {
    ReplaceFiles({{sidecar, FormatSidecar(entries)}});
  } catch (const EQwkError& e) {
    throw EQwkError(std::string(e.what()) + "; the reply was not saved");
  }
  try {
    return AppendReply(packetDir, bbsId, reply);
  } catch (const EQwkError&) {
    try {
      if (hadSidecar) {
        ReplaceFiles({{sidecar, oldSidecar}});
      } else {
        fs::remove(sidecar, ec);
      }
    } catch (const EQwkError&) {
      // Its new entry matches no reply: it does no harm.
    }
    // Passes on the error from AppendReply, whether or not the old sidecar could be put back.
    throw;
  }
}

TReplyQueue TReplyQueue::Load(const fs::path& packetDir, std::string_view bbsId) {
  TReplyQueue queue;
  const auto existing = FindPacketFile(packetDir, ReplyFileName(bbsId));
  // A packet without a reply file is an empty queue, not an error.
  if (!existing) return queue;
  queue.file_ = *existing;
  queue.contents_ = ParseReplyFile(ReadWholeFile(queue.file_));
  queue.sidecar_ = LoadSidecar(queue.file_);
  const auto listed = MatchSidecar(queue.contents_, queue.sidecar_);
  const int offsetNow = LocalUtcOffsetMinutes();
  for (std::size_t i = 0; i < queue.contents_.Messages.size(); ++i) {
    const TReplyFileMessage& m = queue.contents_.Messages[i];
    const bool known = listed[i].has_value();
    TQueuedReply reply = MakeQueued(
        queue.contents_, m, known ? *listed[i] : HeadersFromFields(queue.contents_.HeaderOf(m), offsetNow), known);
    queue.replies_.push_back(std::move(reply));
  }
  return queue;
}

void TReplyQueue::Replace(std::size_t index, const std::string& subject, const std::string& to,
                          const std::string& text) {
  if (index >= replies_.size()) throw EQwkError("There is no reply " + std::to_string(index + 1));
  const std::string message = RewriteReply(replies_[index].Header, subject, to, text);
  // Starts from the old values so that the time written and the Message-ID answered survive the
  // edit.
  TReplyHeaders values = replies_[index].Values;
  values.Subject = subject.empty() ? "No Subject" : subject;
  values.To = to;
  Rewrite(index, message, &values);
}

void TReplyQueue::Delete(std::size_t index) {
  if (index >= replies_.size()) throw EQwkError("There is no reply " + std::to_string(index + 1));
  Rewrite(index, std::nullopt, nullptr);
}

// Needs an index below the number of messages, which both callers check, and non-null values
// whenever there is a replacement.
void TReplyQueue::Rewrite(std::size_t index, const std::optional<std::string>& replacement,
                          const TReplyHeaders* values) {
  const auto listed = MatchSidecar(contents_, sidecar_);
  const auto& messages = contents_.Messages;
  std::string bytes = contents_.Bytes.substr(0, messages.front().Offset);
  // Holds the values for each message that stays, by its new position: deleting index 1 of three
  // leaves those of 0 and 2.
  std::vector<std::optional<TReplyHeaders>> keep;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i != index) {
      bytes.append(contents_.MessageBytes(messages[i]));
      keep.push_back(listed[i]);
    } else if (replacement) {
      bytes.append(*replacement);
      keep.push_back(*values);
    }
  }
  bytes.append(contents_.Bytes, contents_.End);
  // Parsed again because a reply of another length, or one taken out, shifts the offsets of those
  // after it.
  TReplyFileContents next = ParseReplyFile(std::move(bytes));
  std::vector<TSidecarEntry> entries;
  for (std::size_t i = 0; i < next.Messages.size() && i < keep.size(); ++i) {
    if (keep[i]) entries.push_back(MakeSidecarEntry(next, next.Messages[i], *keep[i]));
  }
  // While the two renames are under way the sidecar lists both layouts, so that
  // whichever reply file is there finds its values.
  const fs::path sidecar = SidecarPath(file_);
  // If this throws, the members are still as they were before the call.
  ReplaceFiles({{sidecar, FormatSidecar(Joined(entries, Current(contents_, sidecar_)))}, {file_, next.Bytes}});
  try {
    ReplaceFiles({{sidecar, FormatSidecar(entries)}});
  } catch (const EQwkError&) {
    // The entries of the old layout match nothing now: they go with the next change.
  }

  contents_ = std::move(next);
  sidecar_ = std::move(entries);
  if (replacement) {
    // Reads the message from contents_, which must already be the new one. values points to the
    // copy made in Replace, not into replies_, so overwriting the element does not disturb it.
    replies_[index] = MakeQueued(contents_, contents_.Messages[index], *values, true);
  } else {
    replies_.erase(replies_.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

}  // namespace tovrik
