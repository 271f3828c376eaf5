#include "qwk/PacketOpener.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/UnZipper.h"
#include "config/DownloadFolder.h"
#include "config/WorkDirectory.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/TovrikUtil.h"

namespace tovrik {

namespace fs = std::filesystem;

namespace {

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A rename that never replaces a file already there.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (from == to) return true;
  if (Exists(to)) return false;
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

// A copy of a packet that cannot be renamed where it lies (a folder that cannot
// be written), under a name the unzipper takes: beside the packet directories in
// the work path, never over a file there. Removed when the object goes.
class TPacketCopy {
 public:
  TPacketCopy(const std::string& packet, const fs::path& workPath, const std::string& packetName) {
    for (int n = 1; n <= 100; ++n) {
      const fs::path candidate = workPath / (packetName + ".~" + std::to_string(n) + ".ZIP");
      if (Exists(candidate.string())) continue;
      std::error_code ec;
      if (fs::copy_file(packet, candidate, fs::copy_options::none, ec)) {
        path_ = candidate.string();
        return;
      }
      if (ec == std::errc::file_exists) continue;
      // A part copied before a failure is not left behind.
      fs::remove(candidate, ec);
      return;
    }
  }
  ~TPacketCopy() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  TPacketCopy(const TPacketCopy&) = delete;
  TPacketCopy& operator=(const TPacketCopy&) = delete;

  // Empty when no copy could be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TPacketNames PacketNamesFor(const std::string& packetPath) {
  TPacketNames names;
  names.Packet = packetPath;
  const std::string ext = fs::path(packetPath).extension().string();
  names.Base = packetPath.substr(0, packetPath.size() - ext.size());
  names.Zip = names.Base + ".ZIP";
  names.Restored = AsciiLower(ext) == ".qwk" ? names.Base + ".QWK" : packetPath;
  names.PacketName = fs::path(names.Base).filename().string();
  return names;
}

const ConfNameRec* ListedConference(const ControlRec& info, int row) {
  const auto& list = info.Conferences;
  if (row < 1 || static_cast<std::size_t>(row) > list.size()) return nullptr;
  return &list[list.size() - static_cast<std::size_t>(row)];
}

void TPacketOpener::WriteLine(const std::string& text) { WriteLineToTerminal(reader_.Terminal(), text); }

bool TPacketOpener::OpenPacket() {
  if (opening_ || reader_.Busy()) return false;
  const TReaderSettings config = Host().Settings();
  // The chooser starts in the download folder: the setting, or the user's own
  // download folder when the setting is empty (it loads as "/").
  std::string folder =
      ResolveDownloadFolder(config.DownloadPath, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")).string();
  if (folder.empty()) folder = config.DownloadPath;
  const auto chosen = Host().ChoosePacketFile(folder, kPacketDefaultExt, kPacketFilter);
  if (!chosen) return true;
  return OpenPacketFile(*chosen);
}

bool TPacketOpener::OpenPacketFile(const std::string& path) {
  if (opening_ || reader_.Busy()) return false;
  TFlagGuard busy(opening_);
  OnOpening(true);
  struct TEnded {
    TEvent<bool>& Event;
    ~TEnded() { Event(false); }
  } ended{OnOpening};
  TReaderHost& host = Host();
  TTerminalSink& terminal = reader_.Terminal();

  std::error_code ec;
  std::string packet = fs::absolute(path, ec).string();
  if (ec) packet = path;
  const TPacketNames names = PacketNamesFor(packet);
  ClearScreen(terminal);

  // Where the packet's folder cannot be written (or a .ZIP of that name is there
  // already) it is unpacked from a copy and keeps its name.
  const bool renamed = RenameNoReplace(names.Packet, names.Zip);
  auto renameFailed = [&] {
    host.MessageBox("Unable to rename packet.", "Fatal Error", icError);
    WriteLine("Origin: " + names.Packet);
    WriteLine("Dest: " + names.Zip);
  };
  if (!renamed && !fs::is_regular_file(names.Packet, ec)) {
    renameFailed();
    return true;
  }
  // Back to its own name: the .QWK name, or the name chosen when another file
  // has taken that one. A failure is reported and changes nothing else.
  auto renameBack = [&] {
    if (!renamed) return;
    if (RenameNoReplace(names.Zip, names.Restored) || RenameNoReplace(names.Zip, names.Packet)) return;
    WriteLine("Unable to rename " + names.Zip + " back to " + names.Restored);
  };

  // An empty work setting is the user's data folder for packets.
  const std::string workPath = WorkFolder(host.Settings().WorkPath);
  const std::string packetDir = (fs::path(workPath) / names.PacketName).string();
  bool haveDir = !workPath.empty() && !names.PacketName.empty() &&
                 SafeFileNamePart(names.PacketName) == names.PacketName;
  bool createdDir = false;
  if (haveDir && !fs::is_directory(packetDir, ec)) {
    createdDir = fs::create_directory(packetDir, ec);
    haveDir = fs::is_directory(packetDir, ec);
  }
  if (!haveDir) {
    host.ShowMessage("Unable to create a directory " + workPath + names.PacketName + " to unpack " +
                     names.PacketName + " in!");
    renameBack();
    return true;
  }
  // A failed opening takes away the packet directory it made.
  auto removeCreatedDir = [&] {
    if (createdDir) fs::remove_all(packetDir, ec);
  };
  std::optional<TPacketCopy> copy;
  if (!renamed) {
    copy.emplace(names.Packet, workPath, names.PacketName);
    if (copy->Path().empty()) {
      removeCreatedDir();
      renameFailed();
      return true;
    }
  }

  host.SetStatusText(0, "Exploding Packet...");
  WriteLine("Exploding packet....");
  host.ProcessMessages();
  try {
    Extract(copy ? copy->Path() : names.Zip, packetDir);
  } catch (...) {
    copy.reset();
    renameBack();
    removeCreatedDir();
    throw;
  }
  copy.reset();
  host.ProcessMessages();
  renameBack();
  host.SetStatusText(0, "Ready.");

  ControlRec info;
  std::string error;
  if (!ReadControlFile(fs::path(workPath), names.PacketName, info, error)) {
    WriteLine(error);
    host.MessageBox("Unable to parse QWK packet control file.", "Error", icError);
    return true;
  }
  reader_.ControlInfo = std::move(info);
  // The prompt on screen is gone and its keys belonged to the previous packet's
  // index: the reader waits for a conference of this one.
  reader_.DropPrompt();

  host.SetCaption("Selvo - " + reader_.ControlInfo.BBSName + "[" + reader_.ControlInfo.BBSID + "]");
  WriteLine("Processing conferences...");
  ListConferences(names);
  reader_.PacketLoaded = true;

  const fs::path welcome = fs::path(workPath) / "WELCOME.ANS";
  if (fs::is_regular_file(welcome, ec)) {
    ShowAnsiFile(terminal, welcome);
  } else if (const auto found = FindPacketFile(workPath, "WELCOME.ANS")) {
    ShowAnsiFile(terminal, *found);
  }
  return true;
}

void TPacketOpener::Extract(const std::string& archive, const std::string& packetDir) {
  // Items that fail are listed on the terminal, one line each, and the rest is
  // extracted.
  auto savedFailure = unzipper_.OnProcessItemFailure;
  auto savedConfirm = unzipper_.OnConfirmProcessItem;
  TMeterLink* savedMeter = unzipper_.ArchiveProgressMeter;
  unzipper_.OnProcessItemFailure = [this](TUnZipper&, TZipItem& item, TProcessType, TErrorClass, int,
                                          const std::string& message) { WriteLine(message + ": " + item.Name()); };
  // The user's replies are appended to the reply file (BBSID.MSG) in the packet
  // directory and packed as the user's own: a file of that name in the packet is
  // never extracted. The BBS ID is known only once the control file is out, so
  // every .MSG item waits for a second pass, which leaves out the reply file.
  std::vector<std::string> heldBack;
  std::string replyName;  // upper-cased; empty in the first pass
  bool secondPass = false;
  unzipper_.OnConfirmProcessItem = [&](TUnZipper&, TZipItem& item, TProcessType, bool& confirm) {
    const std::string leaf = AsciiUpper(fs::path(item.Name()).filename().string());
    if (!secondPass) {
      if (leaf.size() > 4 && leaf.ends_with(".MSG")) {
        confirm = false;
        heldBack.push_back(item.Name());
      }
      return;
    }
    confirm = leaf != replyName && std::find(heldBack.begin(), heldBack.end(), item.Name()) != heldBack.end();
  };
  if (TMeterLink* meter = Host().ProgressMeter()) unzipper_.ArchiveProgressMeter = meter;
  auto restore = [&] {
    unzipper_.OnProcessItemFailure = savedFailure;
    unzipper_.OnConfirmProcessItem = savedConfirm;
    unzipper_.ArchiveProgressMeter = savedMeter;
  };
  try {
    unzipper_.SetBaseDirectory(packetDir);
    unzipper_.SetFileName(archive);
    unzipper_.ExtractByMask("*.*");
    ControlRec info;
    std::string error;
    // Without a control file the opening fails anyway: nothing more is extracted.
    if (!heldBack.empty() && ReadControlFile(fs::path(packetDir), info, error)) {
      const std::string safeId = SafeFileNamePart(info.BBSID);
      replyName = safeId.empty() ? std::string() : AsciiUpper(ReplyFileName(info.BBSID));
      bool others = false;
      for (const std::string& name : heldBack) {
        if (AsciiUpper(fs::path(name).filename().string()) == replyName) {
          WriteLine("Not extracted: " + name + " has the name of your reply file");
        } else {
          others = true;
        }
      }
      secondPass = true;
      if (others) unzipper_.ExtractByMask("*.*");
    }
    unzipper_.ReleaseArchive();
  } catch (...) {
    restore();
    try {
      unzipper_.ReleaseArchive();
    } catch (...) {
    }
    throw;
  }
  restore();
}

void TPacketOpener::ListConferences(const TPacketNames& names) {
  TReaderHost& host = Host();
  TTerminalSink& terminal = reader_.Terminal();
  const ControlRec& info = reader_.ControlInfo;
  const auto& conferences = info.Conferences;

  // The grid lists them last first; its row count follows each row, so rows of a
  // longer packet before disappear.
  if (conferences.empty()) host.SetGridRowCount(1);
  int withMessages = 0;
  for (int row = 1; row <= static_cast<int>(conferences.size()); ++row) {
    const std::size_t i = conferences.size() - static_cast<std::size_t>(row);
    const ConfNameRec& conf = *ListedConference(info, row);
    const int64_t count = CountNdxRecords(info.PacketDir, conf.Number);
    host.SetGridCell(0, row, conf.Number);
    host.SetGridCell(1, row, conf.Name);
    host.SetGridCell(2, row, std::to_string(count));
    host.SetGridRowCount(row + 1);
    host.ProcessMessages();
    // A dot for every ten conferences, counted from the end of the list.
    if ((i + 1) % 10 == 0) WriteToTerminal(terminal, ".");
    if (count > 0) ++withMessages;
  }
  if (!conferences.empty()) host.RememberLastPacket(names.Base);
  WriteLine("");
  WriteLine("");
  WriteLine(std::to_string(conferences.size()) + " Conferences Processed.");
  WriteLine(std::to_string(withMessages) + " Conferences have messages.");
  if (info.DroppedConferences > 0) {
    WriteLine(std::to_string(info.DroppedConferences) + " more conferences are not listed: a packet holds at most " +
              std::to_string(MaxConferences) + ".");
  }
}

}  // namespace tovrik
