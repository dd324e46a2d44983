// The hardware survey on Windows: one hidden PowerShell run whose JSON output becomes the report.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "basis/kontext.h"

namespace tandril::plattform::win {

// The PowerShell script of the survey (14 lines).
const std::wstring& SammelSkript();

// A command-line argument quoted so that the child's argument parser gets it back unchanged.
std::wstring ZitiereArgument(const std::wstring& a);

// Runs `programm` (found through the PATH variable) without a window, with `argumente`; its standard
// output. An error when it cannot be started, exits with a status other than 0, or is still running
// after `frist` or when `abbruch` ends (it is then killed).
std::expected<std::string, std::string> FuehreAus(const std::wstring& programm,
                                                  const std::vector<std::wstring>& argumente, basis::Dauer frist,
                                                  const basis::Kontext& abbruch = basis::Kontext());

}  // namespace tandril::plattform::win
