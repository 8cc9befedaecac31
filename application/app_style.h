#pragma once
// Colours the application's own screens share.

namespace chalkor {

// The theme's seed colour, also the accent of borders, dots and markers.
constexpr unsigned kAccentColor = 0xFF2457A7;

}  // namespace chalkor
