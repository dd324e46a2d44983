#pragma once

#include <string_view>

namespace tandril::seite {

// The customer page: one self-contained HTML document in UTF-8, handed to the window host as it is.
std::string_view Html();

}  // namespace tandril::seite
