// A settings file from a stranger (or a damaged disk) through the INI reader:
// loaded as the program's settings, and parsed, read back, written and
// rendered again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "FuzzSupport.h"
#include "config/IniFile.h"
#include "config/uConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovrik;
  const auto& dir = fuzz::Scratch();
  fuzz::WriteFile(dir / kConfigFileName, {reinterpret_cast<const char*>(data), size});
  try {
    TConfiguration config;
    config.OnMessage = [](const std::string&) {};
    config.LoadConfiguration(dir.string());
  } catch (const std::exception&) {
  }
  try {
    TIniFile ini;
    ini.SetText(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)ini.ReadString("Paths", "WorkPath", "");
    (void)ini.ReadInteger("Terminal", "Rows", 40);
    (void)ini.ReadBool("Options", "AutoDownload", true);
    (void)ini.ValueExists("BBS", "Address");
    ini.WriteString("Paths", "DownloadPath", "/tmp/");
    TIniFile again;
    again.SetText(ini.Text());
    int64_t value = 0;
    (void)ParseInteger(std::string_view(reinterpret_cast<const char*>(data), size), -1000000, 1000000, value);
  } catch (const std::exception&) {
  }
  return 0;
}
