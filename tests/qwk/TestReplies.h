// Replies written into a packet's folder as the message editor's Save writes
// them, for the tests of what becomes of them (packing, sending).
#pragma once

#include <filesystem>
#include <string>

#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"

namespace tovrik::test {

// Appends a reply of `text` (to message 101 from ANN, in conference 1) to the
// packet folder's reply file, as Save does.
inline void AppendTestReply(const std::filesystem::path& packet, const std::string& bbsId, const std::string& text) {
  QwkBlock answered{};
  PutFieldText("ANN", answered, QwkHeader::From);
  PutFieldText("101", answered, QwkHeader::MessageNumber);
  ReplyFields fields;
  fields.Subject = "Picnic";
  fields.ConferenceNumber = "1";
  fields.UserHandle = "Quick Writer";
  fields.Now = {2024, 3, 5, 7, 8, 9};
  AppendReply(packet, bbsId, BuildReply(answered, fields, text));
}

}  // namespace tovrik::test
