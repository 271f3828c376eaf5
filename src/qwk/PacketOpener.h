// Opening a QWK packet: the packet is renamed to .ZIP, unpacked into its own
// directory under the work path, renamed back, its control file read, and the
// conference grid filled with every conference's message count. Progress, item
// failures and the welcome screen go to the terminal. A packet that cannot be
// renamed where it lies is unpacked from a copy in the work path instead.
#pragma once

#include <string>

#include "qwk/MessageReader.h"

namespace tovrik {

class TUnZipper;

// The conference a grid row shows: the grid lists the packet's conferences last
// first, from row 1. Null for a row beyond the list (or with no packet).
const ConfNameRec* ListedConference(const ControlRec& info, int row);

// The chooser's settings for packets.
inline constexpr const char* kPacketDefaultExt = "QWK";
inline constexpr const char* kPacketFilter = "QWK Message Packets|*.qwk";

// The names a packet goes by while it is opened.
struct TPacketNames {
  std::string Packet;    // the path chosen
  std::string Base;      // that path without its extension
  std::string Zip;       // Base + ".ZIP", the name it is unpacked under
  std::string Restored;  // the name it gets back: Base + ".QWK" for a .qwk packet
                         // (any letter case), else the name chosen
  std::string PacketName;  // the file-name part of Base
};
TPacketNames PacketNamesFor(const std::string& packetPath);

class TPacketOpener {
 public:
  TPacketOpener(TMessageReader& reader, TUnZipper& unzipper) : reader_(reader), unzipper_(unzipper) {}

  // "Open QWK Packet": the file chooser, then OpenPacketFile. False when refused
  // (a message is being shown, or a packet is being opened).
  bool OpenPacket();
  // Opens the packet at this path as if it had been chosen. An error of the
  // unzipper ends the command with the packet renamed back and is rethrown for
  // the standard error box; everything else is reported on screen.
  bool OpenPacketFile(const std::string& path);
  // True while a packet is being opened (its events are pumped meanwhile).
  bool Opening() const { return opening_; }

  // Opening starts (true) and ends (false); may have several listeners.
  TEvent<bool> OnOpening;

 private:
  TReaderHost& Host() { return reader_.Host(); }
  void WriteLine(const std::string& text);
  void Extract(const std::string& archive, const std::string& packetDir);
  void ListConferences(const TPacketNames& names);

  TMessageReader& reader_;
  TUnZipper& unzipper_;
  bool opening_ = false;
};

}  // namespace tovrik
