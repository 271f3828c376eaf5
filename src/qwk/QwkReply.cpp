#include "qwk/QwkReply.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "qwk/QWKControl.h"

namespace tovrik {

namespace fs = std::filesystem;

std::string BuildReply(const QwkBlock& answered, const ReplyFields& fields, std::string_view text) {
  if (text.size() > MaxReplyLength) {
    throw EQwkError("The reply is " + std::to_string(text.size()) + " characters long; at most " +
                    std::to_string(MaxReplyLength) + " can be saved");
  }
  const std::string& conf = fields.ConferenceNumber;
  if (!IsPlainDecimal(conf) || conf.size() > 5 || std::stoi(conf) > 0xFFFF) {
    throw EQwkError("\"" + conf + "\" is not a conference number that a reply can carry");
  }
  const int confNumber = std::stoi(conf);

  QwkBlock header = answered;
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", fields.Now.Month % 100, fields.Now.Day % 100,
                fields.Now.Year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d", fields.Now.Hour % 100, fields.Now.Minute % 100);
  const std::size_t textBlocks = (text.size() + QwkBlockSize - 1) / QwkBlockSize;

  PutFieldText(fields.Subject.empty() ? "No Subject" : fields.Subject, header, QwkHeader::Subject);
  header[QwkHeader::Status.Offset] = ' ';
  PutFieldText(conf, header, QwkHeader::MessageNumber);
  PutFieldText(date, header, QwkHeader::Date);
  PutFieldText(time, header, QwkHeader::Time);
  // The answer goes to whoever wrote the answered message.
  std::copy_n(answered.begin() + QwkHeader::From.Offset, QwkHeader::To.Width,
              header.begin() + QwkHeader::To.Offset);
  PutFieldText(fields.UserHandle, header, QwkHeader::From);
  PutFieldText("", header, QwkHeader::Password);
  PutFieldText("", header, QwkHeader::Reference);
  PutFieldText(std::to_string(textBlocks + 1), header, QwkHeader::BlockCount);
  header[QwkHeader::Conference.Offset] = static_cast<uint8_t>(confNumber & 0xFF);
  header[QwkHeader::Conference.Offset + 1] = static_cast<uint8_t>(confNumber >> 8);

  std::string reply(reinterpret_cast<const char*>(header.data()), header.size());
  reply.append(text);
  reply.append(textBlocks * QwkBlockSize - text.size(), '\0');
  return reply;
}

std::string ReplyFileName(std::string_view bbsId) {
  const std::string name = SafeFileNamePart(bbsId);
  if (name.empty()) {
    throw EQwkError("The packet's BBS ID \"" + std::string(bbsId) + "\" gives no reply file name");
  }
  return name + ".MSG";
}

fs::path AppendReply(const fs::path& packetDir, std::string_view bbsId, std::string_view reply) {
  const std::string name = ReplyFileName(bbsId);
  std::error_code ec;
  fs::path path;
  std::fstream out;
  if (const auto existing = FindPacketFile(packetDir, name)) {
    path = *existing;
    const auto size = fs::file_size(path, ec);
    if (ec) throw EQwkError("Cannot read the size of " + path.string());
    out.open(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) throw EQwkError("Cannot open " + path.string());
    // A partial block at the end is no reply; the new one overwrites it.
    out.seekp(static_cast<std::streamoff>(size / QwkBlockSize * QwkBlockSize));
  } else {
    path = packetDir / name;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
      throw EQwkError("Cannot create " + path.string() + ": something else of that name is there");
    }
    out.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out) throw EQwkError("Cannot create " + path.string());
    QwkBlock first{};
    PutFieldText(bbsId, first.data(), first.size());
    out.write(reinterpret_cast<const char*>(first.data()), first.size());
  }
  out.write(reply.data(), static_cast<std::streamsize>(reply.size()));
  out.flush();
  if (!out) throw EQwkError("Cannot write " + path.string());
  return path;
}

}  // namespace tovrik
