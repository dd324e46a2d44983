/*
 * Checks that both ends of a connection derive the same short code from their two fingerprints,
 * whichever of them is passed first, and that the fingerprint is picked correctly out of SDP text.
 * The first two tests run tables against Sicherheitscode and AusSDP separately. The last one
 * chains them, so a missing fingerprint has to travel on as an empty string and end in an empty
 * code.
 */
#include "code/code.h"

#include <gtest/gtest.h>

#include <string>

namespace tandril::code {
namespace {

TEST(Sicherheitscode, Vektoren) {
  struct Fall {
    std::string a, b, code;
  } faelle[] = {
      {"AA:BB", "CC:DD", "255 819"},
      {"CC:DD", "AA:BB", "255 819"},
      {"01:02:03", "ab:cd:ef", "160 487"},  // lower case is upper-cased before sorting and hashing
      {"ab:cd:ef", "01:02:03", "160 487"},
      {"00:1D", "CC:DD", "005 686"},  // leading zeros stay
      {"", "CC:DD", ""},
      {"AA:BB", "", ""},
      {"", "", ""},
  };
  for (const auto& f : faelle) {
    // EXPECT lets the loop run on after a failing row, so the trace is what tells which pair it
    // was.
    SCOPED_TRACE(f.a + " / " + f.b);
    EXPECT_EQ(Sicherheitscode(f.a, f.b), f.code);
  }
}

TEST(AusSDP, Fingerabdruecke) {
  struct Fall {
    std::string sdp, wert;
  } faelle[] = {
      {"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 ab:CD:01\r\nm=application 9\r\n", "AB:CD:01"},
      {"A=FINGERPRINT:SHA-256 AB:CD", "AB:CD"},
      {"a=fingerprint:sha-256 AB:CD \t\r\n", "AB:CD"},
      // the first matching line wins, session or media level
      {"v=0\na=fingerprint:sha-384 11:22\nm=audio\na=fingerprint:sha-256 33:44\na=fingerprint:sha-256 55:66\n",
       "33:44"},
      {"a=fingerprint:sha-256 zz:44\na=fingerprint:sha-256 55:66\n", "55:66"},
      // no SHA-256 fingerprint
      {"v=0\r\na=fingerprint:sha-384 AB:CD:EF\r\n", ""},
      {"v=0\r\na=fingerprint:sha-1 AB:CD:EF\r\n", ""},
      {"", ""},
      {"v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", ""},
      // the line must start with the attribute and hold only hex digits and colons
      {" a=fingerprint:sha-256 AB:CD\n", ""},
      {"x a=fingerprint:sha-256 AB:CD\n", ""},
      {"a=fingerprint:sha-256  AB:CD\n", ""},
      {"a=fingerprint:sha-256 AB:CD x\n", ""},
      {"a=fingerprint:sha-256 \n", ""},
      {"a=fingerprint:sha-256 AB\rCD\n", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.sdp);
    EXPECT_EQ(AusSDP(f.sdp), f.wert);
  }
}

TEST(Sicherheitscode, AusBeidenBeschreibungen) {
  // Media level and lower case here, session level and upper case in fern: both reduce to the
  // AA:BB and CC:DD of the first table, hence 255 819 again.
  const std::string lokal = "v=0\r\na=group:BUNDLE 0\r\nm=application 9\r\na=fingerprint:sha-256 aa:bb\r\n";
  const std::string fern = "v=0\r\na=fingerprint:sha-256 CC:DD\r\n";
  EXPECT_EQ(Sicherheitscode(AusSDP(lokal), AusSDP(fern)), "255 819");
  EXPECT_EQ(Sicherheitscode(AusSDP(fern), AusSDP(lokal)), "255 819");
  // The sha-384 line gives "", and one empty side is enough to suppress the code.
  EXPECT_EQ(Sicherheitscode(AusSDP("v=0\r\na=fingerprint:sha-384 CC:DD\r\n"), AusSDP(lokal)), "");
}

}  // namespace
}  // namespace tandril::code
