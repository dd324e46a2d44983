// The page built into the program is the page file, byte for byte, with the build's service domain.
#include "seite/seite.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string LiesDatei(const char* pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::ostringstream s;
  s << ein.rdbuf();
  return s.str();
}

TEST(Seite, IstDieGebauteSeiteGanz) {
  const char* pfad = std::getenv("TANDRIL_SEITE");
  ASSERT_NE(pfad, nullptr);
  const std::string datei = LiesDatei(pfad);
  ASSERT_FALSE(datei.empty());
  EXPECT_EQ(tandril::seite::Html(), datei);
}

TEST(Seite, TraegtSicherheitsregelnUndKeinenPlatzhalter) {
  const std::string_view html = tandril::seite::Html();
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(html.ends_with("</html>\n"));
  EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\""),
            std::string_view::npos);
  EXPECT_EQ(html.find("@TANDRIL_"), std::string_view::npos);
  EXPECT_EQ(html.find('\0'), std::string_view::npos);
  // umlauts arrive as UTF-8
  EXPECT_NE(html.find("Einladung wird gepr\xC3\xBC" "ft"), std::string_view::npos);
}

}  // namespace
