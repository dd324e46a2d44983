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

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/bytefeld.cmake)
bytefeld("${ZIEL}/seite.html" hex bytes)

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

