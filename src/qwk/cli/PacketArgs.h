// The arguments of the packet subcommands: PACKETDIR and at most one OPTION VALUE,
// in any order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovrik {

// False for a missing directory, a second directory or option, an option
// without its value, or an empty argument.
inline bool ParsePacketArgs(const std::vector<std::string>& args, const std::string& option, std::string& packetDir,
                            std::optional<std::string>& value) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      if (i + 1 == args.size() || value) return false;
      value = args[++i];
    } else if (packetDir.empty() && !args[i].empty()) {
      packetDir = args[i];
    } else {
      return false;
    }
  }
  return !packetDir.empty();
}

}  // namespace tovrik
