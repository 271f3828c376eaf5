// tovrik-cli: the command-line companion of Tovrik.
#include <exception>
#include <iostream>
#include <string>

#include "platform/cli/CliCommand.h"

namespace {

void PrintHelp(std::ostream& out) {
  out << "Usage: tovrik-cli COMMAND [ARGS...]\n\n"
         "Commands:\n"
         "  help\n      show this list\n"
         "  --version\n      print the version\n";
  for (const auto& [name, info] : tovrik::CliCommands()) {
    out << "  " << info.Usage << "\n      " << info.Summary << "\n";
  }
  out << "\nExit codes: 0 done, 1 failed (the reason on standard error), 2 a wrong command line,\n"
         "3 as the command says. The manual page tovrik-cli(1) has the options and examples.\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(std::cerr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "--version" || command == "version") {
    std::cout << "tovrik-cli " << TOVRIK_VERSION << "\n";
    return 0;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    PrintHelp(std::cout);
    return 0;
  }
  // A command of two words ("qwk pack") lives in a file of its own beside the one
  // that handles the first word's other forms, and goes first.
  int taken = 2;
  auto it = tovrik::CliCommands().end();
  if (argc > 2) {
    it = tovrik::CliCommands().find(command + " " + argv[2]);
    if (it != tovrik::CliCommands().end()) taken = 3;
  }
  if (it == tovrik::CliCommands().end()) it = tovrik::CliCommands().find(command);
  if (it == tovrik::CliCommands().end()) {
    std::cerr << "tovrik-cli: unknown command \"" << command << "\" (try: tovrik-cli help)\n";
    return 2;
  }
  tovrik::TCliContext ctx{{argv + taken, argv + argc}, std::cout, std::cerr};
  try {
    return it->second.Handler(ctx);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
