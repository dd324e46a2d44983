/*
 * Pins down which links Aus accepts and what it makes of them. Accepted links, plain or wrapped in
 * the program scheme, must yield a base address and a key; refused ones must yield a single fixed
 * error text. The wrapped inputs are mostly built by percent-encoding a plain link, so both forms
 * go through the same expectations. A last test takes accepted results further and checks the
 * invitation address and the host derived from them. The fixture skips the tests when the build
 * uses another service domain.
 */
#include "ziel/ziel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace tandril::ziel {
namespace {

// Tests are written for the default service domain.
class ZielTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running. The links below spell out
  // velkor.example, so with another domain the accepted ones would fail without telling anything
  // about the parser.
  void SetUp() override {
    if (DienstDomain() != "velkor.example") GTEST_SKIP() << "built for another service domain";
  }
};

// Keys at the limits: 32 and 100 characters are accepted, 31 and 101 refused.
const std::string k32(32, 'a');
// 98 letters plus two signs make 100, so the longest key also covers underscore and hyphen.
const std::string k100 = std::string(98, 'Z') + "_-";
const std::string k31(31, 'a');
const std::string k101(101, 'a');

// The percent-encoded form of a link, as browsers put it into the program scheme's "ziel".
std::string kodiert(const std::string& s) {
  std::string r;
  // The unsigned type matters: isalnum is undefined for negative values other than EOF, and a
  // sign-extended byte would print as more than two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null; a colon becomes %3A.
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      r += b;
    }
  }
  return r;
}

// Nesting encodes twice: the inner %3A turns into %253A, so one decoding gives back a program
// link, not a web link.
std::string programm(const std::string& innen) { return "vl-tandril://verbinden?ziel=" + kodiert(innen); }

// An input with the two parts expected from it. The base keeps the host's spelling and a written
// port, while the scheme comes out in lower case.
struct Gut {
  std::string link, basis, schluessel;
};

// Covers the tolerated variations: outer whitespace, extra slashes before the path or after the
// key, and an empty query or fragment. With two "ziel" parameters the first counts, so the
// trailing "kaputt" does no harm.
TEST_F(ZielTest, AngenommeneLinks) {
  const Gut faelle[] = {
      {"https://velkor.example/api/public/tandril/" + k32, "https://velkor.example", k32},
      {"https://velkor.example/tandril/" + k32, "https://velkor.example", k32},
      {" https://velkor.example/tandril/" + k32 + "\n", "https://velkor.example", k32},
      {"\thttps://velkor.example/tandril/" + k32 + "\r\n ", "https://velkor.example", k32},
      {"https://VELKOR.Example/tandril/" + k32, "https://VELKOR.Example", k32},
      {"HTTPS://velkor.example/tandril/" + k32, "https://velkor.example", k32},
      {"https://velkor.example:443/tandril/" + k32, "https://velkor.example:443", k32},
      {"https://team.velkor.example/tandril/" + k32, "https://team.velkor.example", k32},
      {"https://a.b.velkor.example/api/public/tandril/" + k32, "https://a.b.velkor.example", k32},
      {"https://velkor.example/tandril/" + k32 + "/", "https://velkor.example", k32},
      {"https://velkor.example//api/public/tandril/" + k32 + "//", "https://velkor.example", k32},
      {"https://velkor.example/tandril/" + k100, "https://velkor.example", k100},
      {"https://velkor.example/tandril/" + k32 + "?", "https://velkor.example", k32},
      {"https://velkor.example/tandril/" + k32 + "#", "https://velkor.example", k32},
      {"http://localhost:8080/tandril/" + k32, "http://localhost:8080", k32},
      {"http://LocalHost/api/public/tandril/" + k32, "http://LocalHost", k32},
      {"http://127.0.0.1:3000/api/public/tandril/" + k32, "http://127.0.0.1:3000", k32},
      // the program scheme
      {programm("https://velkor.example/tandril/" + k32), "https://velkor.example", k32},
      {programm("http://localhost:8080/api/public/tandril/" + k32), "http://localhost:8080", k32},
      {"VL-Tandril://verbinden/?ziel=" + kodiert("https://velkor.example/tandril/" + k32), "https://velkor.example",
       k32},
      {"vl-tandril://verbinden?x=1&ziel=" + kodiert("https://x.velkor.example/tandril/" + k32) + "&ziel=kaputt",
       "https://x.velkor.example", k32},
      {"vl-tandril://verbinden?ziel=https://velkor.example/tandril/" + k32, "https://velkor.example", k32},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.link);
    auto z = Aus(f.link);
    // Must be an ASSERT: the lines after it read the value, which does not exist when Aus returns
    // an error.
    ASSERT_TRUE(z.has_value()) << z.error();
    EXPECT_EQ(z->Basis, f.basis);
    EXPECT_EQ(z->Schluessel, f.schluessel);
  }
}

// Most entries break one rule and leave the rest of the link valid, so that a refusal points to
// that rule. For example, k32.substr(1) + "~" still has 32 characters, and only the last one is
// wrong. Whitespace trimmed around a plain link is refused inside a wrapped one.
TEST_F(ZielTest, AbgelehnteLinks) {
  const std::string web = "https://velkor.example/tandril/";
  const std::string faelle[] = {
      "",
      "   \n",
      "kein Link",
      k32,
      "velkor.example/tandril/" + k32,
      // ports
      "https://velkor.example:8443/tandril/" + k32,
      "https://velkor.example:80/tandril/" + k32,
      "https://velkor.example:0443/tandril/" + k32,
      "https://velkor.example:/tandril/" + k32,
      // hosts and dots
      "https://evilvelkor.example/tandril/" + k32,
      "https://velkor.example.evil.test/tandril/" + k32,
      "https://velkor.example./tandril/" + k32,
      "https://example/tandril/" + k32,
      "https:/velkor.example/tandril/" + k32,
      "https:velkor.example/tandril/" + k32,
      // schemes
      "http://velkor.example/tandril/" + k32,
      "http://127.0.0.2/tandril/" + k32,
      "http://127.1/tandril/" + k32,
      "http://[::1]:8080/tandril/" + k32,
      "http://localhost.velkor.example/tandril/" + k32,
      "ftp://velkor.example/tandril/" + k32,
      "wss://velkor.example/tandril/" + k32,
      // user information
      "https://nutzer@velkor.example/tandril/" + k32,
      "https://:pw@velkor.example/tandril/" + k32,
      "https://velkor.example@evil.test/tandril/" + k32,
      // paths
      "https://velkor.example/",
      "https://velkor.example",
      "https://velkor.example/tandril",
      "https://velkor.example/tandril//" + k32,
      "https://velkor.example/api/public/tandril//" + k32,
      "https://velkor.example/api/public/tandril/x/" + k32,
      "https://velkor.example/api/public/" + k32,
      "https://velkor.example/Tandril/" + k32,
      "https://velkor.example/API/public/tandril/" + k32,
      "https://velkor.example/tandril/./" + k32,
      "https://velkor.example/x/../tandril/" + k32,
      // keys
      web + k31,
      web + k101,
      web + k32 + ".",
      web + k32.substr(1) + "~",
      web + k32.substr(1) + "+",
      web + "%41" + k32,
      web + std::string(31, 'a') + "\xc3\xa4",
      // query and fragment
      web + k32 + "?a=1",
      web + k32 + "?ziel",
      web + k32 + "#abschnitt",
      web + k32 + "?#x",
      // the program scheme
      "vl-tandril://VERBINDEN?ziel=" + kodiert(web + k32),
      "vl-tandril://andere?ziel=" + kodiert(web + k32),
      "vl-tandril://verbinden:80?ziel=" + kodiert(web + k32),
      "vl-tandril:verbinden?ziel=" + kodiert(web + k32),
      "vl-tandril://?ziel=" + kodiert(web + k32),
      "vl-tandril://verbinden",
      "vl-tandril://verbinden?",
      "vl-tandril://verbinden?ziel=",
      "vl-tandril://verbinden?ziel=&ziel=" + kodiert(web + k32),
      "vl-tandril://verbinden?Ziel=" + kodiert(web + k32),
      "vl-tandril://verbinden?ziel=%zz" + kodiert(web + k32),
      programm(web + k32 + "?a=1"),
      programm(web + k32 + "#abschnitt"),
      programm(" " + web + k32),
      programm(web + k31),
      programm("http://velkor.example/tandril/" + k32),
      programm("https://evilvelkor.example/tandril/" + k32),
      programm(programm(web + k32)),
  };
  for (const auto& link : faelle) {
    SCOPED_TRACE(link);
    auto z = Aus(link);
    ASSERT_FALSE(z.has_value()) << z->Basis << " " << z->Schluessel;
    // The text is the same whatever the reason for the refusal, so changing it in the parser means
    // changing it here.
    EXPECT_EQ(z.error(), "Das ist kein gültiger Link einer Velkor-Werkstatt.");
  }
}

TEST_F(ZielTest, EinladungUndHost) {
  // Declared as std::string because the elements are plain literals, and two literals cannot be
  // joined with +.
  for (const std::string pfad : {"/tandril/", "/api/public/tandril/"}) {
    auto z = Aus("https://Team.velkor.example:443" + pfad + k32);
    ASSERT_TRUE(z.has_value());
    // Both path forms lead to the same invitation address, always with the long path; host
    // spelling and port stay as written.
    EXPECT_EQ(z->Einladung(), "https://Team.velkor.example:443/api/public/tandril/" + k32);
    EXPECT_EQ(z->Host(), "Team.velkor.example:443");
  }
  // The same derivation from a wrapped link: http and port 8080 must survive the decoding.
  auto z = Aus(programm("http://localhost:8080/tandril/" + k32));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->Einladung(), "http://localhost:8080/api/public/tandril/" + k32);
  EXPECT_EQ(z->Host(), "localhost:8080");
}

}  // namespace
}  // namespace tandril::ziel
