// Safe file names for files that arrive from the other side. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tandril::datei {

// Turns any received name (or a local path) into one safe file name, never empty:
//  - only the part after the last "/" or "\" is kept;
//  - invalid UTF-8, U+FFFD, control characters (C0, DEL, C1) and format characters (general category
//    Cf: soft hyphen, zero-width characters, bidirectional controls, byte-order mark, ...) are dropped;
//  - each of < > : " | ? * becomes "_";
//  - blanks and dots are removed at both ends; nothing left gives "Datei";
//  - more than 200 characters (code points) are cut to 200, keeping an extension of up to 20 characters;
//  - a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case, before the first
//    dot, surrounding white space ignored) gets a leading "_";
//  - more than 243 bytes of UTF-8 are cut the same way at a character, so that the name, its numbered
//    variants up to " (9999)" and the partial file's ".teil" fit the 255 bytes a file system allows.
std::string SaubererName(std::string_view name);

// The n-th name to try when `name` is taken: "bericht.pdf" -> "bericht (2).pdf",
// "archiv.tar.gz" -> "archiv.tar (3).gz", "README" -> "README (2)", ".profile" -> ".profile (2)".
// For n < 2 the name itself.
std::string Variante(std::string_view name, int n);

}  // namespace tandril::datei
