// Subcommands of tovrik-cli. Each subcommand lives in src/<subsystem>/cli/ as one
// file that registers itself with a file-scope TCliCommand; the command drives the
// program's own components and adds no logic of its own. A name of two words
// ("qwk pack") is looked up before its first word alone.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace tovrik {

struct TCliContext {
  std::vector<std::string> Args;  // the arguments after the subcommand's name
  std::ostream& Out;
  std::ostream& Err;
};

// Returns the process exit code.
using TCliHandler = int (*)(TCliContext& ctx);

struct TCliCommandInfo {
  std::string Usage;    // e.g. "inflate [--deflate64] IN OUT"
  std::string Summary;  // one line for "tovrik-cli help"
  TCliHandler Handler;
};

inline std::map<std::string, TCliCommandInfo>& CliCommands() {
  static std::map<std::string, TCliCommandInfo> commands;
  return commands;
}

struct TCliCommand {
  TCliCommand(const char* name, const char* usage, const char* summary, TCliHandler handler) {
    CliCommands()[name] = TCliCommandInfo{usage, summary, handler};
  }
};

}  // namespace tovrik
