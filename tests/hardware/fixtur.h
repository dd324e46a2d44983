// Fixture files of the hardware tests, found through the source folder the test runner names.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tandril::hardware::test {

inline std::filesystem::path Fixturen() {
  const char* quelle = std::getenv("TANDRIL_QUELLE");
  return std::filesystem::path(quelle ? quelle : ".") / "tests" / "hardware";
}

inline std::string LiesFixtur(const std::filesystem::path& relativ) {
  std::ifstream f(Fixturen() / relativ, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tandril::hardware::test
