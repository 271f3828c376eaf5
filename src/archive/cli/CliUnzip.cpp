// tovrik-cli unzip ARCHIVE DESTDIR [MASK]: extracts an archive the way the
// packet opener does (base directory, file name, extract by mask, release).
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/cli/CliCommand.h"
#include "archive/UnZipper.h"
#include "archive/ZipAlias.h"
#include "archive/ZipTypes.h"

namespace {

namespace fs = std::filesystem;

// Returns 0 when no item reported a failure, 1 when at least one did, and 2 for a wrong argument
// count or an exception while the base directory or the archive is being set.
int Unzip(tovrik::TCliContext& ctx) {
  if (ctx.Args.size() < 2 || ctx.Args.size() > 3) {
    ctx.Err << "usage: tovrik-cli unzip ARCHIVE DESTDIR [MASK]\n";
    return 2;
  }
  const fs::path archive = fs::absolute(ctx.Args[0]);
  const std::string mask = ctx.Args.size() == 3 ? ctx.Args[2] : "*.*";
  // Declared before the unzipper and so destroyed after it: the alias lasts as long as the object
  // that was given its path.
  tovrik::TZipAlias alias(archive);

  tovrik::TUnZipper unzipper;
  int failed = 0;
  // The handler only counts and prints, and has to be in place before ExtractByMask; the count,
  // read after the extraction, decides the exit code.
  unzipper.OnProcessItemFailure = [&](tovrik::TUnZipper&, tovrik::TZipItem& item, tovrik::TProcessType,
                                      tovrik::TErrorClass error_class, int code, const std::string& message) {
    ++failed;
    ctx.Err << item.Name() << ": " << message << " (" << tovrik::ErrorClassName(error_class) << " " << code
            << ")\n";
  };
  try {
    unzipper.SetBaseDirectory(fs::absolute(ctx.Args[1]).string());
    unzipper.SetFileName(alias.Path());
  } catch (const std::exception& e) {
    ctx.Err << archive.string() << ": " << e.what() << "\n";
    return 2;
  }
  unzipper.ExtractByMask(mask);
  unzipper.ReleaseArchive();
  return failed == 0 ? 0 : 1;
}

tovrik::TCliCommand reg("unzip", "unzip ARCHIVE DESTDIR [MASK]",
                        "extract a ZIP archive or QWK packet the way a packet is opened", Unzip);

}  // namespace
