#pragma once
// The 391 predefined strings of CFF fonts (string ids 0...390).

#include <array>
#include <string_view>

namespace chalkor {

extern const std::array<std::string_view, 391> kCffStandardStrings;

}  // namespace chalkor
