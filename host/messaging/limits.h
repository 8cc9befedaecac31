#pragma once
// Caps on the messages between the host and the application; a message is outside input to
// the side that decodes it.

namespace chalkor::limits {

// Nesting of lists and maps in one message; the decoder recurses per level, and a real
// message nests a handful deep.
inline constexpr int kMaxMessageNestingDepth = 64;

}  // namespace chalkor::limits
