# Libraries of the Windows platform (all part of every Windows installation).
target_link_libraries(tandril_plattform PRIVATE user32 gdi32 shell32 ole32 advapi32 comdlg32 uuid)
target_compile_definitions(tandril_plattform PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The program's resources for Windows: icon 1, version record and application manifest. An object
# library, so the program (and the tests that check them) link the compiled resource file itself.
enable_language(RC)
add_library(tandril_windows_ressourcen OBJECT ${CMAKE_CURRENT_LIST_DIR}/ressourcen/tandril.rc)
target_include_directories(tandril_windows_ressourcen PRIVATE ${CMAKE_BINARY_DIR}/erzeugt)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ressourcen/tandril.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/ressourcen/tandril.ico;${CMAKE_CURRENT_LIST_DIR}/ressourcen/tandril.manifest")
target_link_libraries(tandril_plattform PRIVATE tandril::hardware)
