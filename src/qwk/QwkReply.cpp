/*
 * Builds the bytes of a QWK reply and writes them into the packet's reply file. BuildReply derives
 * a header from the answered message and RewriteReply alters one that exists; both end in
 * WithText, which sets the block count and pads the text. AppendReply takes such a finished
 * string, finds or creates the file that ReplyFileName names, and writes through WriteAt, undoing
 * its work when the write fails. The building functions touch no file, so a refused reply leaves
 * the disk alone.
 */
#include "qwk/QwkReply.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "qwk/QWKControl.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

void CheckLength(std::string_view text) {
  if (text.size() > MaxReplyLength) {
    throw EQwkError("The reply is " + std::to_string(text.size()) + " characters long; at most " +
                    std::to_string(MaxReplyLength) + " can be saved");
  }
}

// The header with its block count for the text, then the text in zero-filled blocks.
std::string WithText(QwkBlock header, std::string_view text) {
  // Rounds up to whole blocks: 300 bytes give (300 + 127) / 128 = 3, so the header says 4 and 84
  // zero bytes follow the text. An empty text gives a count of 1 and the header alone.
  const std::size_t textBlocks = (text.size() + QwkBlockSize - 1) / QwkBlockSize;
  PutFieldText(std::to_string(textBlocks + 1), header, QwkHeader::BlockCount);
  std::string reply(reinterpret_cast<const char*>(header.data()), header.size());
  reply.append(text);
  reply.append(textBlocks * QwkBlockSize - text.size(), '\0');
  return reply;
}

}  // namespace

std::string BuildReply(const QwkBlock& answered, const ReplyFields& fields, std::string_view text) {
  CheckLength(text);
  const std::string& conf = fields.ConferenceNumber;
  // The order matters: std::stoi throws its own exceptions on non-numbers and huge values, so it
  // runs only on one to five digits, at most 99999. Leading zeros count towards the five, so
  // "000001" is refused.
  if (!IsPlainDecimal(conf) || conf.size() > 5 || std::stoi(conf) > 0xFFFF) {
    throw EQwkError("\"" + conf + "\" is not a conference number that a reply can carry");
  }
  const int confNumber = std::stoi(conf);

  QwkBlock header = answered;
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d-%02d-%02d", fields.Now.Month % 100, fields.Now.Day % 100,
                fields.Now.Year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d", fields.Now.Hour % 100, fields.Now.Minute % 100);

  PutFieldText(fields.Subject.empty() ? "No Subject" : fields.Subject, header, QwkHeader::Subject);
  header[QwkHeader::Status.Offset] = ' ';
  // In a reply this field carries the conference number, not a message number; ReplyConference
  // reads it back from here.
  PutFieldText(conf, header, QwkHeader::MessageNumber);
  PutFieldText(date, header, QwkHeader::Date);
  PutFieldText(time, header, QwkHeader::Time);
  // The answer goes to whoever wrote the answered message.
  if (fields.To) {
    PutFieldText(*fields.To, header, QwkHeader::To);
  } else {
    // The raw bytes are copied because FieldText would drop codes above 127, and a name with
    // accented letters would no longer match its writer.
    std::copy_n(answered.begin() + QwkHeader::From.Offset, QwkHeader::To.Width,
                header.begin() + QwkHeader::To.Offset);
  }
  PutFieldText(fields.UserHandle, header, QwkHeader::From);
  PutFieldText("", header, QwkHeader::Password);
  // Read from the answered header, since this field of the new one already holds the conference
  // number. An all-blank field ends up empty: the first erase clears it and the second then starts
  // at npos + 1, which is 0.
  std::string number = FieldText(answered, QwkHeader::MessageNumber);
  number.erase(0, number.find_first_not_of(' '));
  number.erase(number.find_last_not_of(' ') + 1);
  PutFieldText(number, header, QwkHeader::Reference);
  // Low byte first: conference 300 is 0x012C and is stored as 2C 01. The check above keeps the
  // number within these two bytes.
  header[QwkHeader::Conference.Offset] = static_cast<uint8_t>(confNumber & 0xFF);
  header[QwkHeader::Conference.Offset + 1] = static_cast<uint8_t>(confNumber >> 8);
  return WithText(header, text);
}

std::string RewriteReply(QwkBlock header, std::string_view subject, std::string_view to, std::string_view text) {
  CheckLength(text);
  PutFieldText(subject.empty() ? "No Subject" : subject, header, QwkHeader::Subject);
  PutFieldText(to, header, QwkHeader::To);
  return WithText(header, text);
}

std::string ReplyFileName(std::string_view bbsId) {
  const std::string name = SafeFileNamePart(bbsId);
  if (name.empty()) {
    throw EQwkError("The packet's BBS ID \"" + std::string(bbsId) + "\" gives no reply file name");
  }
  return name + ".MSG";
}

namespace {

// An error of 0 means the stream failed without the system giving a cause, so no cause is added.
std::string Reason(int error) { return error ? std::string(": ") + std::strerror(error) : std::string(); }

// Overwrites from the offset on and keeps the bytes before it. Opening with in and out does not
// truncate, but it also does not create, so the file must exist already.
void WriteAt(const fs::path& path, std::uintmax_t offset, std::string_view data) {
  errno = 0;
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (out) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
    // tested after the close. A failed open reaches the same test.
    out.close();
  }
  if (!out) throw EQwkError("Cannot write " + path.string() + Reason(errno));
}

}  // namespace

fs::path AppendReply(const fs::path& packetDir, std::string_view bbsId, std::string_view reply) {
  const std::string name = ReplyFileName(bbsId);
  std::error_code ec;
  fs::path path;
  std::string data;
  std::uintmax_t start = 0;  // where the reply goes
  std::string tail;          // a partial block at the end, which the reply overwrites
  const auto existing = FindPacketFile(packetDir, name);
  const bool created = !existing;
  if (existing) {
    path = *existing;
    const auto size = fs::file_size(path, ec);
    if (ec) throw EQwkError("Cannot read the size of " + path.string() + ": " + ec.message());
    // Rounds down to a block boundary: a file of 700 bytes gives 640, and its last 60 bytes are
    // kept in tail so that a failed write can be undone.
    start = size / QwkBlockSize * QwkBlockSize;
    if (start < size) {
      std::ifstream in(path, std::ios::binary);
      tail.resize(static_cast<std::size_t>(size - start));
      in.seekg(static_cast<std::streamoff>(start));
      if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
        throw EQwkError("Cannot read " + path.string());
      }
    }
  } else {
    path = packetDir / name;
    // symlink_status looks at the name itself, so even a dangling link counts as present and the
    // truncating open below can't write through it. A status that cannot be read is refused too.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
      throw EQwkError("Cannot create " + path.string() + ": something else of that name is there");
    }
    errno = 0;
    // Makes the empty file that WriteAt needs; the temporary stream closes it again at once.
    if (!std::ofstream(path, std::ios::binary | std::ios::trunc)) {
      throw EQwkError("Cannot create " + path.string() + Reason(errno));
    }
    QwkBlock first{};
    // The ID block holds the BBS ID as given, not the reduced form used for the file name, padded
    // with spaces to a full block.
    PutFieldText(bbsId, first.data(), first.size());
    data.assign(reinterpret_cast<const char*>(first.data()), first.size());
  }
  data.append(reply);

  try {
    WriteAt(path, start, data);
  } catch (const EQwkError& e) {
    // Back to the file as it was: removed when this reply made it, else cut to its
    // old whole blocks with the partial block the reply overwrote put back.
    std::string undone;
    if (created) {
      if (!fs::remove(path, ec) && ec) undone = "; it could not be removed: " + ec.message();
    } else {
      // The cut comes first because the failed write may have left the file longer than before;
      // the saved tail then goes back at the same offset.
      fs::resize_file(path, start, ec);
      if (ec) {
        undone = "; it could not be cut back: " + ec.message();
      } else if (!tail.empty()) {
        try {
          WriteAt(path, start, tail);
        } catch (const EQwkError&) {
          undone = std::string("; its last ") + std::to_string(tail.size()) + " bytes could not be put back";
        }
      }
    }
    throw EQwkError(std::string(e.what()) + (undone.empty() ? "; the reply was not saved" : undone));
  }
  return path;
}

}  // namespace tovrik
