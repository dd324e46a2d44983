# Turns the page into a C++ source that holds it as one text.
# cmake -DQUELLE=seite.html -DZIEL=<folder> -DDOMAIN=<service domain> -P einbetten.cmake
# Writes <folder>/seite.html (the page as built in) and <folder>/seite_text.cpp.
file(READ "${QUELLE}" text)
# The placeholder of the link field shows a web link of this build's service domain.
string(REPLACE "@TANDRIL_DIENST_DOMAIN@" "${DOMAIN}" text "${text}")
if(text MATCHES "@TANDRIL_[A-Z_]+@")
  message(FATAL_ERROR "seite.html: unknown placeholder ${CMAKE_MATCH_0}")
endif()
file(WRITE "${ZIEL}/seite.html" "${text}")

file(READ "${ZIEL}/seite.html" hex HEX)
string(LENGTH "${hex}" laenge)
math(EXPR bytes "${laenge} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
# one line per 24 bytes keeps the file readable for tools (CMake regexes have no {n})
set(zeile "")
foreach(i RANGE 1 24)
  string(APPEND zeile "0x[0-9a-f][0-9a-f],")
endforeach()
string(REGEX REPLACE "(${zeile})" "\\1\n" hex "${hex}")

file(WRITE "${ZIEL}/seite_text.cpp"
"// Generated from app/seite/seite.html at build time; do not edit.
#include \"seite/seite.h\"

namespace tandril::seite {
namespace {
constexpr unsigned char kText[${bytes}] = {
${hex}
};
}  // namespace

std::string_view Html() { return {reinterpret_cast<const char*>(kText), sizeof kText}; }

}  // namespace tandril::seite
")

