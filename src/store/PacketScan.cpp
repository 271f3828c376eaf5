/*
 * Turns a QWK packet into message records, from an unpacked folder or from the archive itself. The
 * archive route unpacks into a scratch folder, runs the folder scan there and then corrects the
 * result's name, folder and problem list. The folder scan first builds a map from header block to
 * conference out of the index files, then walks the message file and looks each header up in that
 * map. An unreadable control file ends the scan with an exception; a bad index file or an overlong
 * message becomes a line in Problems.
 */
#include "store/PacketScan.h"

#include <stdlib.h>

#include <cstdio>
#include <system_error>
#include <unordered_map>

#include "archive/UnZipper.h"
#include "archive/ZipAlias.h"
#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"

namespace tovrik {

namespace {

std::string FormatWhen(int y, int mo, int d, int h, int mi, int s) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

// Gives an empty value and an absent one the same form, so callers test for one case.
std::optional<std::string> NonEmpty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

TScannedPacket ScanPacket(const std::filesystem::path& packetDir) {
  TScannedPacket packet;
  std::string error;
  if (!ReadControlFile(packetDir, packet.Control, error)) throw EQwkError(error);

  // The reader lists what the index files name: header block -> conference.
  std::unordered_map<int64_t, int32_t> listed;
  for (const ConfNameRec& conf : packet.Control.Conferences) {
    const auto ndx = FindNdxFile(packetDir, conf.Number);
    if (!ndx) continue;
    try {
      // emplace keeps an existing entry, so a block named by two index files stays with the
      // conference that comes first in Control.Conferences.
      for (const IndexRec& record : ReadNdxFile(*ndx, conf.Number).Records)
        listed.emplace(record.BlockNumber, LeadingNumber(conf.Number));
    } catch (const EQwkError& e) {
      packet.Problems.push_back(e.what());
    }
  }

  const THeadersFile headers = THeadersFile::Load(packetDir);
  TMessageFile file(packetDir);
  packet.MessageFileSize = static_cast<uint64_t>(file.BlockCount()) * QwkBlockSize;
  // Block 1 is the packet's own header; messages follow, each header block
  // giving the count of its blocks. A block that is no header is skipped.
  for (int64_t block = 2; block <= file.BlockCount();) {
    MessageLocation at;
    at.HeaderBlock = block;
    at.Header = file.ReadBlock(block);
    at.BlockCount = HeaderBlockCount(at.Header);
    // Adding a count of zero or less would stall the walk or send it backwards, so it moves on by
    // one block.
    if (at.BlockCount <= 0) {
      ++block;
      continue;
    }
    at.Found = true;
    // Block 10 with a count of 5 ends at 14, so a file of 13 blocks fails here. The count is what
    // leads to the next header, so the walk stops; messages gathered so far are kept.
    if (block + at.BlockCount - 1 > file.BlockCount()) {
      packet.Problems.push_back("The message at block " + std::to_string(block) +
                                " reaches beyond the end of the message file");
      break;
    }
    TScannedMessage m;
    m.HeaderBlock = block;
    m.Body = ReadMessageText(file, at);
    const THeaderValues* values = headers.Find(block);
    const TFullHeader full = FullHeader(at.Header, m.Body, values);
    m.From = full.From;
    m.To = full.To;
    m.Subject = full.Subject;
    m.TextStart = full.TextStart;
    m.Status = at.Header[QwkHeader::Status.Offset];
    m.Number = LeadingNumber(FieldText(at.Header, QwkHeader::MessageNumber));
    const auto found = listed.find(block);
    m.Listed = found != listed.end();
    // The header holds the number low byte first: 0x2C 0x01 gives 300.
    m.Conference = m.Listed ? found->second
                            : at.Header[QwkHeader::Conference.Offset] |
                                  (at.Header[QwkHeader::Conference.Offset + 1] << 8);
    if (values) {
      m.MessageId = NonEmpty(values->MessageId);
      m.InReplyTo = NonEmpty(values->InReplyTo);
      m.Utf8 = values->Utf8;
    }
    // The separate header values win over the header block's date, which carries no zone and
    // leaves OffsetMinutes unset.
    if (values && values->WhenWritten) {
      const TWhenWritten& w = *values->WhenWritten;
      m.Written = FormatWhen(w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second);
      m.OffsetMinutes = w.OffsetMinutes;
    } else {
      try {
        const QwkDateTime w = HeaderDateTime(at.Header);
        m.Written = FormatWhen(w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second);
      } catch (const EQwkError&) {
        // An unreadable date is stored as unknown; the message is kept.
      }
    }
    packet.Messages.push_back(std::move(m));
    block += at.BlockCount;
  }
  // A packet without index files lists nothing; the reader then shows its
  // messages from the store, so all of them count as listed.
  if (listed.empty())
    for (TScannedMessage& m : packet.Messages) m.Listed = true;
  return packet;
}

namespace {

// A private folder under the temporary folder, removed with its contents.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrik-store-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so path_ can be taken from pattern only
    // afterwards.
    if (!mkdtemp(pattern.data())) throw EQwkError("Cannot make a temporary folder to unpack the packet in");
    path_ = pattern;
  }
  ~TScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

TScannedPacket ScanPacketFile(const std::filesystem::path& file) {
  // Made absolute first so that a bare file name still yields a parent folder for PacketDir.
  const std::filesystem::path archive = std::filesystem::absolute(file);
  TScratchFolder folder;
  std::vector<std::string> failures;
  {
    // The inner block ends the unzipper and the alias before the scan starts; failures lives
    // outside it because the callback fills it and the result needs it later.
    TZipAlias alias(archive);
    TUnZipper unzipper;
    unzipper.OnProcessItemFailure = [&](TUnZipper&, TZipItem& item, TProcessType, TErrorClass, int,
                                        const std::string& message) { failures.push_back(message + ": " + item.Name()); };
    unzipper.SetBaseDirectory(folder.Path().string());
    unzipper.SetFileName(alias.Path());
    unzipper.ExtractByMask("*.*");
    unzipper.ReleaseArchive();
  }
  TScannedPacket packet = ScanPacket(folder.Path());
  // The scan saw the scratch folder, so both are set from the archive: /mail/BOARD.QWK gives
  // "BOARD" and "/mail".
  packet.Control.PacketName = archive.stem().string();
  packet.Control.PacketDir = archive.parent_path();
  packet.Problems.insert(packet.Problems.begin(), failures.begin(), failures.end());
  return packet;
}

}  // namespace tovrik
