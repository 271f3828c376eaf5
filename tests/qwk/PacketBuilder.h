// Writes an unpacked QWK packet directory from a compact description, for tests and
// demos. It lays the bytes out itself (it does not use the code under test), so that
// what the program reads is checked against an independent writer.
//
//   TestPacket p;
//   TestMessage m;
//   m.Lines = {"Hi", "there"};
//   p.Conferences = {{"0", "Main", {m}}};
//   auto blocks = p.Write(dir);   // blocks[c][m]: header block of message m of conf c
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace tovrik::test {

// An integer as a 4-byte Microsoft Binary Format single (exponent in the last byte).
inline std::array<uint8_t, 4> MbfBytes(int64_t value) {
  if (value == 0) return {0, 0, 0, 0};
  const bool negative = value < 0;
  uint64_t v = static_cast<uint64_t>(negative ? -value : value);
  int top = 63;
  while (!(v >> top)) --top;
  // Normalised to 24 bits with the leading 1 in bit 23 (dropped: it is implied).
  const uint64_t m = top <= 23 ? v << (23 - top) : v >> (top - 23);
  return {static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8),
          static_cast<uint8_t>(((m >> 16) & 0x7F) | (negative ? 0x80 : 0)),
          static_cast<uint8_t>(129 + top)};
}

struct TestMessage {
  char Status = ' ';
  std::string Number = "1";
  std::string Date = "12-31-99";
  std::string Time = "23:59";
  std::string To = "ALL";
  std::string From = "SYSOP";
  std::string Subject = "Hello";
  std::vector<std::string> Lines;  // each ends with LineEnd
  std::string CountText;           // block-count field; empty: the real count
  char LineEnd = '\xE3';           // LF (10) for a UTF-8 message

  std::string Body() const {
    std::string body;
    for (const auto& line : Lines) body += line + LineEnd;
    return body;
  }
};

struct TestConference {
  TestConference(std::string number, std::string name, std::vector<TestMessage> messages = {})
      : Number(std::move(number)), Name(std::move(name)), Messages(std::move(messages)) {}

  std::string Number;
  std::string Name;
  std::vector<TestMessage> Messages;
  std::string NdxName;    // empty: the number zero-padded to three digits + ".NDX"
  bool WriteNdx = true;
};

struct TestPacket {
  std::string BBSName = "Test BBS";
  std::string BBSID = "TESTBBS";
  std::string ControlName = "CONTROL.DAT";
  std::string MessagesName = "MESSAGES.DAT";
  std::vector<TestConference> Conferences;

  std::string ControlText() const {
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    line(BBSName);
    line("Anytown, USA");
    line("555-1234");
    line("Joe Sysop, Sysop");
    line("12345," + BBSID);
    line("01-02-1994,03:04:05");
    line("JOHN DOE");
    line("");
    line("0");
    int total = 0;
    for (const auto& c : Conferences) total += static_cast<int>(c.Messages.size());
    line(std::to_string(total));
    line(std::to_string(static_cast<int>(Conferences.size()) - 1));
    for (const auto& c : Conferences) {
      line(c.Number);
      line(c.Name);
    }
    line("HELLO");
    line("NEWS");
    line("GOODBYE");
    return t;
  }

  // Writes the control file, the message file and the index files into `dir`
  // (created when missing). Returns the header block number of every message.
  std::vector<std::vector<int>> Write(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    Save(dir / ControlName, ControlText());

    std::string messages = Padded("Produced by the Tovrik test packet builder", ' ');
    std::vector<std::vector<int>> blocks;
    for (const auto& conf : Conferences) {
      blocks.emplace_back();
      std::string ndx;
      for (const auto& m : conf.Messages) {
        const int headerBlock = static_cast<int>(messages.size() / 128) + 1;
        blocks.back().push_back(headerBlock);
        const std::string body = m.Body();
        const std::string text = body.empty() ? "" : Padded(body, ' ');
        const std::string count = m.CountText.empty() ? std::to_string(text.size() / 128 + 1) : m.CountText;
        const int confNumber = std::stoi(conf.Number);
        std::string h;
        h += m.Status;
        h += Field(m.Number, 7) + Field(m.Date, 8) + Field(m.Time, 5) + Field(m.To, 25) +
             Field(m.From, 25) + Field(m.Subject, 25) + Field("", 12) + Field("", 8) + Field(count, 6);
        h += '\xE1';  // active
        h += static_cast<char>(confNumber & 0xFF);
        h += static_cast<char>((confNumber >> 8) & 0xFF);
        h += "  ";    // logical number
        h += ' ';     // network tag
        messages += h + text;
        const auto mbf = MbfBytes(headerBlock);
        ndx.append(reinterpret_cast<const char*>(mbf.data()), 4);
        ndx += static_cast<char>(confNumber & 0xFF);
      }
      if (conf.WriteNdx) Save(dir / NdxFileName(conf), ndx);
    }
    Save(dir / MessagesName, messages);
    return blocks;
  }

  static std::string NdxFileName(const TestConference& conf) {
    if (!conf.NdxName.empty()) return conf.NdxName;
    std::string n = conf.Number;
    while (n.size() < 3) n = "0" + n;
    return n + ".NDX";
  }

  static std::string Field(const std::string& s, std::size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, ' ');
    return f;
  }

  // Fills the text to whole 128-byte blocks.
  static std::string Padded(std::string text, char fill) {
    text.resize((text.size() + 127) / 128 * 128, fill);
    return text;
  }

  static void Save(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
};

// A message whose one line of text is "Text of " + subject.
inline TestMessage OneLineMessage(const std::string& subject) {
  TestMessage m;
  m.Subject = subject;
  m.Lines = {"Text of " + subject};
  return m;
}

// The small packet the opener and window tests share: "Night Owl" [OWL] with
// conferences 0 (two messages), 7 (no index file) and 12 (one message).
inline TestPacket ThreeConferences() {
  TestPacket p;
  p.BBSName = "Night Owl";
  p.BBSID = "OWL";
  p.Conferences = {{"0", "Main", {OneLineMessage("A"), OneLineMessage("B")}},
                   {"7", "Seven", {}},
                   {"12", "Twelve", {OneLineMessage("C")}}};
  p.Conferences[1].WriteNdx = false;
  return p;
}

// Unpacks a .QWK archive into `dir` with Info-ZIP unzip (an independent peer, used
// until the program's own extraction is at hand). False when unzip is not installed.
inline bool UnzipPacket(const std::filesystem::path& archive, const std::filesystem::path& dir) {
  if (!HaveProgram("unzip")) return false;
  const RunResult r = Run({"unzip", "-qq", "-o", archive.string(), "-d", dir.string()});
  if (r.ExitCode != 0) throw std::runtime_error("unzip failed on " + archive.string() + ": " + r.Err);
  return true;
}

}  // namespace tovrik::test
