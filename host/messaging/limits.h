#pragma once
// Caps of the host program on messages it decodes, each with the reason for its value.

namespace chalkor::limits {

// Nesting of lists and maps in one message between the host and the application; the decoder
// recurses per level, and a real message nests a handful deep.
inline constexpr int kMaxMessageNestingDepth = 64;

}  // namespace chalkor::limits
