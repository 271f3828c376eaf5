// The component's settings: defaults, switching the protocol type, the rules of
// the properties that have one.
#include <gtest/gtest.h>

#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"

namespace tovrik {
namespace {

// A component without a protocol must still answer every getter, since the settings are readable
// before a type is chosen.
TEST(ProtocolComponent, DefaultsOfANewComponent) {
  TProtocol p;
  EXPECT_EQ(p.ProtocolType(), ptNoProtocol);
  EXPECT_EQ(p.ComPort(), nullptr);
  EXPECT_EQ(p.HandshakeWait(), 182u);
  EXPECT_EQ(p.HandshakeRetry(), 10u);
  EXPECT_EQ(p.TransmitTimeout(), 1092u);
  EXPECT_EQ(p.FinishWait(), 364u);
  EXPECT_EQ(p.Overhead(), 0u);
  EXPECT_EQ(p.WriteFailAction(), wfWriteRename);
  EXPECT_TRUE(p.UpcaseFileNames());
  EXPECT_EQ(p.FileMask(), "*.*");
  EXPECT_FALSE(p.TransferActive());
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteNewer);
  EXPECT_EQ(p.KermitCtlPrefix, '#');
  EXPECT_EQ(p.AsciiEOFTimeout, 364u);
  p.AbortTransfer();  // idle, without a port: nothing
}

// Setting the type has two outcomes: a different type builds its protocol with that type's
// defaults, while the current type again leaves the protocol and its settings alone.
TEST(ProtocolComponent, SwitchingTypeBuildsDefaultsTheSameTypeAgainKeepsEverything) {
  TProtocol p;
  p.SetProtocolType(ptZmodem);
  EXPECT_EQ(p.HandshakeWait(), 1092u);
  EXPECT_EQ(p.Overhead(), 20u);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc32);
  EXPECT_EQ(p.SubpacketSize(), 1024u);

  // All three values differ from the ZModem defaults checked above (1092, 20, bcmCrc32), so a
  // rebuild on the next call would show in each of them.
  p.SetHandshakeWait(500);
  p.SetOverhead(7);
  p.SetBlockCheckMethod(bcmCrc16);
  p.SetProtocolType(ptZmodem);  // as the program does before every start
  EXPECT_EQ(p.HandshakeWait(), 500u);
  EXPECT_EQ(p.Overhead(), 7u);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc16);

  // The detour through another type is what forces the rebuild; a second ptZmodem alone would keep
  // 500 and bcmCrc16.
  p.SetProtocolType(ptXmodem);
  p.SetProtocolType(ptZmodem);
  EXPECT_EQ(p.HandshakeWait(), 1092u) << "a different type builds the protocol afresh";
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc32);
}

TEST(ProtocolComponent, ZmodemSettingsReachTheProtocol) {
  TProtocol p;
  p.SetZmodem8K(true);  // stored while another type is current
  EXPECT_NE(p.SubpacketSize(), 8192u);
  p.SetProtocolType(ptZmodem);
  EXPECT_EQ(p.SubpacketSize(), 8192u) << "re-applied with the type";
  p.SetZmodem8K(false);
  EXPECT_EQ(p.SubpacketSize(), 1024u) << "applied while it is current";

  // A refused value raises no error: the getter simply goes on returning the previous one, here
  // the default bcmCrc32.
  p.SetBlockCheckMethod(bcmChecksum);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc32) << "ZModem takes only the CRCs";
  p.SetZmodemFileOption(zfoWriteCrc);
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteNewer) << "the CRC option is ignored";
  p.SetZmodemFileOption(zfoWriteClobber);
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteClobber);
}

TEST(ProtocolComponent, FileNameIsAFullPathOrPlacedInTheDestination) {
  TProtocol p;
  // The directory is set before each relative name, and a slash is added only when it lacks one:
  // "/home/u/dl" and "/home/u/dl/" both give a single separator.
  p.SetDestinationDirectory("/home/u/dl");
  p.SetFileName("PACKET.QWK");
  EXPECT_EQ(p.FileName(), "/home/u/dl/PACKET.QWK");
  p.SetDestinationDirectory("/home/u/dl/");
  p.SetFileName("A.QWK");
  EXPECT_EQ(p.FileName(), "/home/u/dl/A.QWK");
  p.SetFileName("/tmp/x/B.QWK");
  EXPECT_EQ(p.FileName(), "/tmp/x/B.QWK");
  // A directory longer than 255 characters is cut without an error.
  p.SetDestinationDirectory(std::string(300, 'd'));
  EXPECT_EQ(p.DestinationDirectory().size(), 255u);
}

// The second assignment must not take the log over: Protocol still points to the first owner.
TEST(ProtocolComponent, ALogServesTheFirstProtocolItIsGivenTo) {
  TProtocol a, b;
  TProtocolLog log;
  a.SetProtocolLog(&log);
  b.SetProtocolLog(&log);
  EXPECT_EQ(log.Protocol, &a);
}

}  // namespace
}  // namespace tovrik
