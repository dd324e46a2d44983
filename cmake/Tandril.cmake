# Shared build rules of the project's packages.

function(tandril_warnungen ziel)
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TANDRIL_WERROR)
    target_compile_options(${ziel} PRIVATE -Werror)
  endif()
  if(TANDRIL_SANITIZER STREQUAL "address")
    # GCC 12 reports std::regex and std::function members as maybe uninitialised once the AddressSanitizer's
    # checks are optimised (-O1); the release build keeps the warning.
    target_compile_options(${ziel} PRIVATE -Wno-maybe-uninitialized)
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

# tandril_sanitizer_test(TEST [ASAN opt=wert ...] [TSAN opt=wert ...]): in a sanitizer build (TANDRIL_SANITIZER
# "address" or "thread") the test runs with the project's suppression files (tests/sanitizer) and options of
# its own for the sanitizer runtime. A report of a child process (the program, the service, a peer) does not
# change the test's exit code, so any report in the output fails the test (Kind passes on its child's).
function(tandril_sanitizer_test name)
  cmake_parse_arguments(S "" "" "ASAN;TSAN" ${ARGN})
  set(_supp ${PROJECT_SOURCE_DIR}/tests/sanitizer)
  if(TANDRIL_SANITIZER STREQUAL "address")
    set(_extra ${S_ASAN})
  else()
    set(_extra ${S_TSAN})
  endif()
  string(REPLACE ";" ":" _extra "${_extra}")
  if(_extra)
    set(_extra ":${_extra}")
  endif()
  if(TANDRIL_SANITIZER STREQUAL "address")
    set(_san "ASAN_OPTIONS=detect_leaks=1${_extra}"
      "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  elseif(TANDRIL_SANITIZER STREQUAL "thread")
    set(_san "TSAN_OPTIONS=suppressions=${_supp}/tsan.supp:print_suppressions=0:second_deadlock_stack=1${_extra}")
  else()
    return()
  endif()
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${_san})
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "SUMMARY: [A-Za-z]+Sanitizer")
endfunction()

# tandril_test(NAME QUELLEN ... NUTZT ... LABEL unit|e2e|browser|x11|wine [NETZ] [UMGEBUNG K=V ...] [ZEIT sekunden]
#              [ASAN_OPTIONEN opt=wert ...] [TSAN_OPTIONEN opt=wert ...])
# NETZ: the test runs in a network namespace of its own (scripts/netz.sh).
# ASAN_OPTIONEN, TSAN_OPTIONEN: options of this test for the sanitizer runtime in the asan or tsan build.
# A GoogleTest program registered with CTest as one test (tests inside are reported by gtest itself).
function(tandril_test name)
  cmake_parse_arguments(T "NETZ" "LABEL;ZEIT" "QUELLEN;NUTZT;UMGEBUNG;ASAN_OPTIONEN;TSAN_OPTIONEN" ${ARGN})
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
  tandril_sanitizer_test(${name} ASAN ${T_ASAN_OPTIONEN} TSAN ${T_TSAN_OPTIONEN})
endfunction()
