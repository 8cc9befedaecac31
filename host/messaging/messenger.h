#pragma once
// The messenger that joins the host and the application: two endpoints back to back. What the
// host side sends reaches the application side's handler for that channel, and back.

#include <functional>
#include <memory>
#include <string>

#include "host/messaging/binary_messenger.h"

namespace chalkor {

class Messenger {
public:
    enum class Side { host, app };

    Messenger();
    ~Messenger();
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    BinaryMessenger& hostSide();
    BinaryMessenger& appSide();

    // Sees every message as it is sent (for diagnostics and tests).
    using Observer = std::function<void(Side from, const std::string& channel)>;
    void setObserver(Observer observer);

private:
    class Endpoint;
    struct Link;
    std::shared_ptr<Link> link_;
    std::unique_ptr<Endpoint> host_;
    std::unique_ptr<Endpoint> app_;
};

}  // namespace chalkor
