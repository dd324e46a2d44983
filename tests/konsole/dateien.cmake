# Sets TANDRIL_SITZUNG_DATEIEN to 1 once the session's side of the file transfer is built in (the
# placeholder that ignores every file message is gone), else 0.
set(TANDRIL_SITZUNG_DATEIEN 1)
if(EXISTS ${PROJECT_SOURCE_DIR}/src/sitzung/ausstehend.cpp)
  file(READ ${PROJECT_SOURCE_DIR}/src/sitzung/ausstehend.cpp _ausstehend)
  if(_ausstehend MATCHES "dateiSteuer\\(const std::string&\\) {}")
    set(TANDRIL_SITZUNG_DATEIEN 0)
  endif()
endif()
