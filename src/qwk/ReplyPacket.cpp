/*
 * Builds the archive that carries a reply file to a BBS and puts that file aside once an upload is
 * known to hold it. BuildReplyPacketContents turns the reply file and its sidecar into the bytes
 * to send, and PackReplies zips them under a temporary name before renaming. UploadHolds runs the
 * same builder again and compares the result with the archive member, so the builder must give the
 * same reply file bytes for unchanged input. MarkRepliesSent calls RenameAsSent only after that
 * comparison succeeds.
 */
#include "qwk/ReplyPacket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "archive/ZipArchive.h"
#include "archive/ZipWriter.h"
#include "platform/Crc.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyHeaders.h"
#include "qwk/TempFile.h"
#include "qwk/VoteReply.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// Size and CRC-32 of a whole file.
bool FileCrc(const fs::path& path, uint64_t& size, uint32_t& crc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(64 * 1024);
  // CRC-32 starts with all bits set and is inverted at the end, the form ZIP stores, so
  // UploadHolds can compare the numbers directly.
  uint32_t reg = 0xFFFFFFFFu;
  size = 0;
  // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
  // bytes arrived. For the same reason only bad() after the loop tells a read error from the end
  // of the file.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    reg = UpdateCrc32(reg, buffer.data(), got);
    size += got;
  }
  if (in.bad()) return false;
  crc = ~reg;
  return true;
}

// Renames `from` to `to` unless something of that name exists. False when it does.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    throw EQwkError("Cannot rename " + from.string() + " to " + to.string() + ": " + SystemError(errno));
  }
  // A file system without the no-replace rename: look first. Only this program
  // works in the packet directory, so nothing comes between the look and the rename.
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken. A look that fails
  // for another reason also gives false, which makes RenameAsSent try its next name.
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw EQwkError("Cannot rename " + from.string() + " to " + to.string() + ": " + SystemError(errno));
  }
  return true;
}

}  // namespace

std::string ReplyPacketName(std::string_view bbsId) {
  const std::string name = SafeFileNamePart(bbsId);
  if (name.empty()) {
    throw EQwkError("The packet's BBS ID \"" + std::string(bbsId) + "\" gives no reply packet name");
  }
  return name + ".REP";
}

int CountReplies(const fs::path& replyFile) {
  std::ifstream in(replyFile, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(replyFile, ec);
  if (!in || ec) return 0;
  const uint64_t blocks = size / QwkBlockSize;
  int replies = 0;
  // Blocks are numbered from 0 here. With 7 blocks, a count of 3 at block 1 leads to block 4, and
  // a count of 3 there ends at 7: two replies. A count of 4 at block 4 would exceed the 3 blocks
  // left and give one.
  for (uint64_t at = 1; at < blocks;) {
    QwkBlock header;
    in.seekg(static_cast<std::streamoff>(at * QwkBlockSize));
    if (!in.read(reinterpret_cast<char*>(header.data()), QwkBlockSize)) break;
    const int32_t count = HeaderBlockCount(header);
    // Zero would keep the loop in place for good, and a negative count would turn huge in the
    // cast, so both are ruled out before the comparison.
    if (count <= 0 || static_cast<uint64_t>(count) > blocks - at) break;
    ++replies;
    at += static_cast<uint64_t>(count);
  }
  return replies;
}

// Looks at file names first, then into DOOR.ID, and walks the messages only when neither has
// settled it. An unreadable DOOR.ID or message file is no error; it gives no evidence, and without
// any the answer is false.
bool DoorReadsKludges(const fs::path& packetDir) {
  if (FindPacketFile(packetDir, "TOREADER.EXT")) return true;
  if (const auto doorId = FindPacketFile(packetDir, "DOOR.ID")) {
    try {
      std::string text = ReadWholeFile(*doorId);
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (text.find("QWKE") != std::string::npos) return true;
    } catch (const EQwkError&) {
    }
  }
  // A message of the packet that starts with its full "To: " or "Subject: ".
  try {
    TMessageFile messages(packetDir);
    for (int64_t n = 2; n + 1 <= messages.BlockCount();) {
      const QwkBlock header = messages.ReadBlock(n);
      const int32_t count = HeaderBlockCount(header);
      // Unlike CountReplies, which stops, this steps a single block past a bad header, so messages
      // after a damaged stretch can still be found.
      if (count <= 0) {
        ++n;
        continue;
      }
      // A count of 1 is a header without text; the block after it does not belong to this message.
      if (count > 1) {
        const QwkBlock first = messages.ReadBlock(n + 1);
        const std::string text(first.begin(), first.end());
        if ((text.starts_with("To: ") || text.starts_with("Subject: ")) && FullHeader(header, text).TextStart > 0) {
          return true;
        }
      }
      n += count;
    }
  } catch (const EQwkError&) {
  }
  return false;
}

namespace {

// "To: " and "Subject: " lines for the values their fields cut, and the empty
// line after them; nothing when both fit.
std::string KludgeLines(const TReplyHeaders& values) {
  // A value that exactly fills its field needs no line. With 25-byte fields, a 30-byte To and a
  // short Subject give one To line and the empty line.
  std::string lines;
  const char end = static_cast<char>(QwkLineEnd);
  if (values.To.size() > QwkHeader::To.Width) lines += "To: " + values.To + end;
  if (values.Subject.size() > QwkHeader::Subject.Width) lines += "Subject: " + values.Subject + end;
  if (!lines.empty()) lines += end;
  return lines;
}

}  // namespace

TReplyPacketContents BuildReplyPacketContents(const fs::path& packetDir, const fs::path& replyFile) {
  TReplyPacketContents contents;
  const std::vector<TSidecarEntry> entries = LoadSidecar(replyFile);
  if (entries.empty()) {
    contents.Replies = CountReplies(replyFile);
    return contents;
  }
  TReplyFileContents file = ParseReplyFile(ReadWholeFile(replyFile));
  const auto listed = MatchSidecar(file, entries);
  contents.Replies = static_cast<int>(file.Messages.size());
  // HEADERS.DAT only where it tells the BBS what the header blocks cannot.
  bool beyondFields = false;
  // A matched section alone is not enough: one whose values fit their fields and that answers no
  // message adds nothing.
  for (const auto& values : listed) {
    beyondFields = beyondFields || (values && (values->To.size() > QwkHeader::To.Width ||
                                               values->Subject.size() > QwkHeader::Subject.Width || values->InReplyTo));
  }
  if (!beyondFields) return contents;

  const bool kludges = DoorReadsKludges(packetDir);
  const int offsetNow = LocalUtcOffsetMinutes();
  std::vector<THeadersDatSection> sections;
  std::string& out = contents.ReplyFile.emplace();
  out.assign(file.Bytes, 0, file.Messages.empty() ? file.End : file.Messages.front().Offset);
  for (std::size_t i = 0; i < file.Messages.size(); ++i) {
    const TReplyFileMessage& m = file.Messages[i];
    QwkBlock header = file.HeaderOf(m);
    const TReplyHeaders values = listed[i] ? *listed[i] : HeadersFromFields(header, offsetNow);
    THeadersDatSection section;
    // Taken before anything of this message is appended, and from the new file rather than the old
    // one: lines added to an earlier reply may have pushed this header back by whole blocks.
    section.Offset = out.size();
    section.To = values.To;
    section.Subject = values.Subject;
    section.WhenWritten = values.WhenWritten;
    section.InReplyTo = values.InReplyTo;
    section.Conference = ReplyConference(header);
    sections.push_back(std::move(section));

    const std::string lines = kludges && listed[i] ? KludgeLines(values) : std::string();
    if (lines.empty()) {
      out.append(file.MessageBytes(m));
      continue;
    }
    std::string text(file.TextOf(m));
    // Drops the padding so that the new lines can use its room. Text of NULs alone gives npos, and
    // npos + 1 wraps to 0, which clears it.
    text.erase(text.find_last_not_of('\0') + 1);
    text.insert(0, lines);
    // Rounds up to whole blocks: with 128-byte blocks, 300 bytes give (300 + 127) / 128 = 3, so
    // the text is padded to 384 and the count becomes 4 with the header.
    const std::size_t blocks = (text.size() + QwkBlockSize - 1) / QwkBlockSize;
    text.resize(blocks * QwkBlockSize, '\0');
    // The count must follow the longer text, or a reader walking by counts would take text for the
    // next header.
    PutFieldText(std::to_string(blocks + 1), header, QwkHeader::BlockCount);
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    out.append(text);
  }
  out.append(file.Bytes, file.End);
  contents.HeadersDat = FormatHeadersDat(sections);
  return contents;
}

std::optional<TPackedReplies> PackReplies(const fs::path& packetDir, std::string_view bbsId, const fs::path& folder) {
  const std::string replyName = ReplyFileName(bbsId);
  const std::string packetName = ReplyPacketName(bbsId);
  const auto replyFile = FindPacketFile(packetDir, replyName);
  if (!replyFile) return std::nullopt;
  const TReplyPacketContents contents = BuildReplyPacketContents(packetDir, *replyFile);
  if (contents.Replies == 0) return std::nullopt;

  const fs::path target = folder / packetName;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw EQwkError("Cannot build " + target.string() + ": the folder " + folder.string() + " does not exist");
  }
  std::unique_ptr<TTempFile> temp;
  try {
    struct stat st {};
    if (::stat(replyFile->c_str(), &st) != 0) {
      throw EQwkError("cannot read the reply file " + replyFile->string() + ": " + SystemError(errno));
    }
    const uint32_t dated = TimeToDosDateTime(st.st_mtime);
    // Made in the target folder, since rename cannot cross file systems.
    temp = TTempFile::Create(folder, packetName);
    try {
      TZipWriter zip(*temp);
      if (contents.ReplyFile) {
        TMemoryStream msg(*contents.ReplyFile);
        zip.AddDeflated(replyName, msg, dated);
      } else {
        std::unique_ptr<TFileStream> source;
        try {
          source = std::make_unique<TFileStream>(replyFile->string(), TFileStream::Mode::fmOpenRead);
        } catch (const std::exception& e) {
          throw EQwkError(std::string("cannot read the reply file: ") + e.what());
        }
        zip.AddDeflated(replyName, *source, dated);
      }
      if (contents.HeadersDat) {
        TMemoryStream headers(*contents.HeadersDat);
        zip.AddDeflated("HEADERS.DAT", headers, dated);
      }
      AddReplyVotes(zip, packetDir, *replyFile, contents.ReplyFile ? &*contents.ReplyFile : nullptr, dated);
      zip.Finish();
    } catch (const EStreamWriteError&) {
      throw EQwkError("cannot write " + temp->Path() + ": " + SystemError(temp->WriteError));
    }
    temp->Commit();
    // Replaces an older packet in one step, so whoever opens that name gets either the old archive
    // or the complete new one.
    if (::rename(temp->Path().c_str(), target.c_str()) != 0) {
      throw EQwkError("cannot rename " + temp->Path() + " to " + packetName + ": " + SystemError(errno));
    }
  } catch (const std::exception& e) {
    if (temp) ::unlink(temp->Path().c_str());
    throw EQwkError("Cannot build " + target.string() + ": " + e.what());
  }
  return TPackedReplies{target, *replyFile, contents.Replies};
}

namespace {

// The check of HoldsQueuedReplies on a reply file found.
bool UploadHolds(const fs::path& packetDir, const std::string& replyName, const fs::path& replyFile,
                 const fs::path& uploaded) {
  try {
    std::error_code ec;
    TZipArchive archive(fs::absolute(uploaded, ec).string());
    archive.LoadDirectory();
    const TZipItem* member = archive.Items().Find(replyName);
    if (!member) return false;
    // As a packet built now would hold it.
    const auto packed = BuildReplyPacketContents(packetDir, replyFile).ReplyFile;
    uint64_t size = 0;
    uint32_t crc = 0;
    if (packed) {
      size = packed->size();
      crc = Crc32(packed->data(), packed->size());
    }
    // FileCrc runs only when the reply file goes unchanged, and must come before the comparisons
    // since it fills size and crc.
    return (packed || FileCrc(replyFile, size, crc)) && member->Crc32() == crc &&
           static_cast<uint64_t>(static_cast<uint32_t>(member->UncompressedSize())) == size;
  } catch (const std::exception&) {
    return false;  // not a ZIP archive, or one that cannot be read
  }
}

}  // namespace

bool HoldsQueuedReplies(const fs::path& packetDir, std::string_view bbsId, const fs::path& replyPacket) {
  std::string replyName;
  try {
    replyName = ReplyFileName(bbsId);
  } catch (const std::exception&) {
    return false;
  }
  const auto replyFile = FindPacketFile(packetDir, replyName);
  std::error_code ec;
  return replyFile && fs::is_regular_file(replyPacket, ec) && UploadHolds(packetDir, replyName, *replyFile, replyPacket);
}

// For X.MSG the names tried are X.MSG.SENT, X.MSG.SENT-1 and so on up to X.MSG.SENT-9999. Each try
// is a rename that refuses a taken name, so no list of existing files is needed.
fs::path RenameAsSent(const fs::path& file) {
  const std::string sent = file.filename().string() + ".SENT";
  for (int n = 0; n < 10000; ++n) {
    const fs::path to = file.parent_path() / (n == 0 ? sent : sent + "-" + std::to_string(n));
    if (RenameNoReplace(file, to)) return to;
  }
  throw EQwkError("Cannot rename " + file.string() + ": every name up to " + sent + "-9999 is taken");
}

// Nothing on disk changes until the checks have passed. The reply file is renamed first, so if
// that throws, its sidecar and the votes are still in place.
TSentReplies MarkRepliesSent(const fs::path& packetDir, std::string_view bbsId, const fs::path& uploaded,
                             int finishCode) {
  if (finishCode != 0) return {TSentOutcome::soNotSent, {}};
  const std::string replyName = ReplyFileName(bbsId);
  const auto replyFile = FindPacketFile(packetDir, replyName);
  if (!replyFile) return {TSentOutcome::soNoReplyFile, {}};

  // The upload must hold the reply file as it is now: one written into after the
  // packet was built holds replies that were not sent.
  if (!UploadHolds(packetDir, replyName, *replyFile, uploaded)) return {TSentOutcome::soNotInUpload, {}};

  const fs::path to = RenameAsSent(*replyFile);
  // Its full values go along; when they cannot, they match no reply written
  // later and are dropped with the next save.
  std::error_code ec;
  if (fs::exists(SidecarPath(*replyFile), ec)) fs::rename(SidecarPath(*replyFile), SidecarPath(to), ec);
  PutReplyVotesAside(packetDir);
  return {TSentOutcome::soRenamed, to};
}

}  // namespace tovrik
