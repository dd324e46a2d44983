# The program's icon for the Linux desktop, drawn by scripts/symbol.py (which also draws the Windows
# resources' icon): PNG pictures of every size the icon theme gets, and a C++ source that builds them into
# the program for its window.
#   TANDRIL_SYMBOL_GROESSEN   the sizes, smallest first
#   TANDRIL_SYMBOL_ORDNER     where <size>.png are written
#   TANDRIL_SYMBOL_QUELLE     the generated C++ source (defines plattform::symbol::Bilder())
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Cache variables, so that the package (paket/) can install the pictures made here.
set(TANDRIL_SYMBOL_GROESSEN 16 24 32 48 64 128 256 CACHE INTERNAL "")
set(TANDRIL_SYMBOL_ORDNER ${CMAKE_BINARY_DIR}/erzeugt/symbol CACHE INTERNAL "")
set(TANDRIL_SYMBOL_QUELLE ${TANDRIL_SYMBOL_ORDNER}/symbol_daten.cpp)
file(MAKE_DIRECTORY ${TANDRIL_SYMBOL_ORDNER})

set(_bilder "")
foreach(_n IN LISTS TANDRIL_SYMBOL_GROESSEN)
  add_custom_command(OUTPUT ${TANDRIL_SYMBOL_ORDNER}/${_n}.png
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/symbol.py png ${_n} ${TANDRIL_SYMBOL_ORDNER}/${_n}.png
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/symbol.py
    VERBATIM)
  list(APPEND _bilder ${TANDRIL_SYMBOL_ORDNER}/${_n}.png)
endforeach()
string(REPLACE ";" "," _liste "${TANDRIL_SYMBOL_GROESSEN}")
add_custom_command(OUTPUT ${TANDRIL_SYMBOL_QUELLE}
  COMMAND ${CMAKE_COMMAND} -DORDNER=${TANDRIL_SYMBOL_ORDNER} -DGROESSEN=${_liste} -DZIEL=${TANDRIL_SYMBOL_QUELLE}
          -P ${PROJECT_SOURCE_DIR}/cmake/symbol_einbetten.cmake
  DEPENDS ${_bilder} ${PROJECT_SOURCE_DIR}/cmake/symbol_einbetten.cmake ${PROJECT_SOURCE_DIR}/cmake/bytefeld.cmake
  COMMENT "Embedding the program's icon"
  VERBATIM)
