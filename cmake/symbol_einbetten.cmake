# Writes a C++ source that holds the icon's PNG pictures: cmake -DORDNER=<folder with N.png>
# -DGROESSEN=16,32,… -DZIEL=<file.cpp> -P symbol_einbetten.cmake
include(${CMAKE_CURRENT_LIST_DIR}/bytefeld.cmake)
string(REPLACE "," ";" GROESSEN "${GROESSEN}")
set(felder "")
set(liste "")
foreach(n IN LISTS GROESSEN)
  bytefeld("${ORDNER}/${n}.png" hex bytes)
  string(APPEND felder "constexpr unsigned char k${n}[${bytes}] = {\n${hex}\n};\n")
  string(APPEND liste "{k${n}, sizeof k${n}}, ")
endforeach()
file(WRITE "${ZIEL}"
"// Generated from scripts/symbol.py at build time; do not edit.
#include \"plattform/linux/symbol.h\"

namespace tandril::plattform::symbol {
namespace {
${felder}}  // namespace

std::vector<std::span<const unsigned char>> Bilder() { return {${liste}}; }

}  // namespace tandril::plattform::symbol
")
