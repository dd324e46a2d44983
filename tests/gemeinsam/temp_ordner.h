// A fresh temporary folder, removed with everything in it when dropped.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tandril::test {

class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "tandril-test-XXXXXX").string();
    if (!mkdtemp(muster.data())) throw std::runtime_error("mkdtemp");
    pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code f;
    std::filesystem::remove_all(pfad_, f);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  const std::string& Pfad() const { return pfad_; }

 private:
  std::string pfad_;
};

}  // namespace tandril::test
