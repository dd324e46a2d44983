// PNG files of a picture (8-bit RGB), for looking at what a viewer rebuilt.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "plattform/bild.h"

namespace tandril::bild {

// The PNG file of the picture (the fourth byte is dropped); an error for an empty or unreadable picture.
std::expected<std::vector<std::uint8_t>, std::string> KodierePng(const plattform::Bild& bild);

// Writes the PNG file of the picture to `pfad`.
std::expected<void, std::string> SchreibePng(const plattform::Bild& bild, const std::string& pfad);

}  // namespace tandril::bild
