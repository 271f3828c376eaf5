// Bytes from a telnet server through the client's receive state machine, in
// batches whose size the first byte sets, as the connection announces them: the
// commands are answered, the data handed on.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "telnet/RecordingConnection.h"
#include "telnet/TelnetClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  fuzz::TInput in{data, size};
  const size_t batch = 1 + in.Byte() % 128;
  const std::string_view bytes = in.Rest();
  try {
    test::TRecordingConnection connection;
    TTelnet telnet(connection);
    telnet.Host = "bbs.example";
    telnet.Terminal = "ansi";
    size_t shown = 0;
    telnet.OnDataAvailable = [&](TTelnet&, std::string_view d) { shown += d.size(); };
    telnet.ConnectToHost();
    for (size_t at = 0; at < bytes.size(); at += batch) {
      connection.Input.emplace_back(bytes.substr(at, batch));
      if (connection.OnDataReady) connection.OnDataReady();
      connection.Written.clear();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
