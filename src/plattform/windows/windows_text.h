// Text and error helpers shared by the Windows sources.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tandril::plattform::win {

// UTF-8 to UTF-16; every byte that is not valid UTF-8 becomes U+FFFD.
std::wstring Utf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view text);

// The system's text for an error code (trimmed), with the code when there is none.
std::string SystemFehler(DWORD code);

// An environment variable of the process (not the C runtime's copy); empty when unset.
std::wstring UmgebungW(const wchar_t* name);

// The full path of the running program file; empty when it cannot be read.
std::wstring ProgrammPfad();

}  // namespace tandril::plattform::win
