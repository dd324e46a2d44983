// Seam for tests: how the final name is linked to the partial file. Tests point it at a function that
// fails like a file system without hard links, to exercise the rename path. Nothing else changes it.
#pragma once

namespace tandril::datei::intern {

// Same contract as link(2): 0 on success, -1 with errno set on failure.
using Verknuepfe = int (*)(const char* alt, const char* neu);
extern Verknuepfe verknuepfe;

}  // namespace tandril::datei::intern
