// A ZModem sender's bytes to the receiver, on a scripted port with its own
// clock: the receiver is started, the input arrives frame by frame (a piece
// starts at each ZPAD ZDLE, as a sender waits for the answer to a header) in
// pieces of at most 64 bytes, a tick passing after each, and the clock then runs
// on until the transfer has ended (its time-outs included). Files land in a
// scratch folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ScriptPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto& dir = fuzz::Scratch();
  fuzz::Clear(dir);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    test::TScriptPort port;
    TProtocol protocol;
    std::optional<int> finish;
    protocol.SetComPort(&port);
    protocol.SetProtocolType(ptZmodem);
    protocol.SetDestinationDirectory(dir.string());
    protocol.OnProtocolFinish = [&](TCustomProtocol&, int code) { finish = code; };
    protocol.ReceiveFiles();
    port.Advance(9);
    size_t at = 0;
    while (at < bytes.size() && !finish) {
      size_t end = bytes.find("*\x18", at + 2);
      if (end == std::string::npos) end = bytes.size();
      if (end > at && bytes[end - 1] == '*') --end;
      end = std::min({end, at + 64, bytes.size()});
      if (end <= at) end = std::min(at + 64, bytes.size());
      port.Receive(bytes.substr(at, end - at));
      port.TakeSent();
      port.Advance(1);
      at = end;
    }
    for (int i = 0; i < 200 && !finish; ++i) {
      port.TakeSent();
      port.Advance(200);
    }
    if (!finish) protocol.AbortTransfer();
    port.TakeSent();
    port.Advance(20);
  } catch (const std::exception&) {
  }
  return 0;
}
