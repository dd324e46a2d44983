# Shared build rules of the project's packages.

function(tandril_warnungen ziel)
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TANDRIL_WERROR)
    target_compile_options(${ziel} PRIVATE -Werror)
  endif()
endfunction()

# tandril_paket(NAME QUELLEN a.cpp b.cpp ... [NUTZT lib ...] [PRIVAT lib ...])
# A static library `tandril_NAME`, alias `tandril::NAME`, with `src/` as its public include root,
# so headers are included as "NAME/header.h".
function(tandril_paket name)
  cmake_parse_arguments(P "" "" "QUELLEN;NUTZT;PRIVAT" ${ARGN})
  add_library(tandril_${name} STATIC ${P_QUELLEN})
  add_library(tandril::${name} ALIAS tandril_${name})
  target_include_directories(tandril_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tandril_${name} PUBLIC ${P_NUTZT} PRIVATE ${P_PRIVAT})
  tandril_warnungen(tandril_${name})
endfunction()

# tandril_test(NAME QUELLEN ... NUTZT ... LABEL unit|e2e|browser|x11|wine [NETZ] [UMGEBUNG K=V ...] [ZEIT sekunden])
# NETZ: the test runs in a network namespace of its own (scripts/netz.sh).
# A GoogleTest program registered with CTest as one test (tests inside are reported by gtest itself).
function(tandril_test name)
  cmake_parse_arguments(T "NETZ" "LABEL;ZEIT" "QUELLEN;NUTZT;UMGEBUNG" ${ARGN})
  add_executable(${name} ${T_QUELLEN})
  target_link_libraries(${name} PRIVATE ${T_NUTZT} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  tandril_warnungen(${name})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_ZEIT)
    set(T_ZEIT 300)
  endif()
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${name} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  elseif(T_NETZ)
    # talks to local servers or WebRTC: its own network namespace, loopback only
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netz.sh $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_ZEIT}
    ENVIRONMENT "TANDRIL_QUELLE=${PROJECT_SOURCE_DIR};TANDRIL_BAU=${PROJECT_BINARY_DIR};${T_UMGEBUNG}")
endfunction()
