#pragma once
// The state of the window-close handshake, shared by the window and the reply handlers. The
// handlers hold it weakly: a reply that arrives after the window is gone does nothing.

#include <atomic>

namespace chalkor {

inline constexpr const char* kWindowCloseChannel = "chalkor/window_close";
inline constexpr const char* kRequestCloseMethod = "requestClose";

struct CloseRequestState {
    std::atomic<bool> requestInFlight{false};
    std::atomic<bool> closeApproved{false};
};

}  // namespace chalkor
