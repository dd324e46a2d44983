// The program's icon, built into the program: the picture of the Windows resources' icon, as PNG
// pictures of several sizes (smallest first), for the window. The installed package puts the same
// pictures into the icon theme under `Name`.
#pragma once

#include <span>
#include <vector>

namespace tandril::plattform::symbol {

// The icon's name in the icon theme, and the name of the program's desktop entry without ".desktop".
inline constexpr const char* Name = "velkor-tandril";

std::vector<std::span<const unsigned char>> Bilder();

}  // namespace tandril::plattform::symbol
