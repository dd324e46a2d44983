// A child with a known appetite, for the test of Kind's memory figure: "halte N" allocates N MiB in blocks of
// 4000 bytes and keeps them, "wirbel N" allocates and frees N MiB block by block; each answers "fertig".
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main() {
  constexpr std::size_t block = 4000;
  std::vector<std::unique_ptr<char[]>> gehalten;
  std::string befehl;
  std::size_t mib = 0;
  while (std::cin >> befehl >> mib) {
    for (std::size_t n = 0; n < ((mib << 20) + block - 1) / block; ++n) {
      auto b = std::make_unique_for_overwrite<char[]>(block);
      std::memset(b.get(), 1, block);          // written, so resident
      asm volatile("" : : "r"(b.get()) : "memory");  // and not optimised away with its allocation
      if (befehl == "halte") gehalten.push_back(std::move(b));
    }
    std::cout << "fertig" << std::endl;
  }
}
