#pragma once
// Named channels of method calls over a BinaryMessenger, in the standard method codec.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/messaging/binary_messenger.h"

namespace chalkor {

// The answer to one method call; only the first answer counts.
class MethodResult {
public:
    virtual ~MethodResult() = default;

    void success(const EncodableValue& value = EncodableValue());
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = EncodableValue());
    void notImplemented();

    bool answered() const { return answered_; }

protected:
    virtual void onSuccess(const EncodableValue& value) = 0;
    virtual void onError(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) = 0;
    virtual void onNotImplemented() = 0;

private:
    bool answered_ = false;
};

// A result made of three reply handlers; a missing handler ignores its kind of reply.
class MethodResultFunctions : public MethodResult {
public:
    using SuccessHandler = std::function<void(const EncodableValue& value)>;
    using ErrorHandler =
        std::function<void(const std::string& code, const std::optional<std::string>& message,
                           const EncodableValue& details)>;
    using NotImplementedHandler = std::function<void()>;

    MethodResultFunctions(SuccessHandler onSuccess, ErrorHandler onError,
                          NotImplementedHandler onNotImplemented)
        : success_(std::move(onSuccess)),
          error_(std::move(onError)),
          notImplemented_(std::move(onNotImplemented)) {}

protected:
    void onSuccess(const EncodableValue& value) override {
        if (success_) success_(value);
    }
    void onError(const std::string& code, const std::optional<std::string>& message,
                 const EncodableValue& details) override {
        if (error_) error_(code, message, details);
    }
    void onNotImplemented() override {
        if (notImplemented_) notImplemented_();
    }

private:
    SuccessHandler success_;
    ErrorHandler error_;
    NotImplementedHandler notImplemented_;
};

class MethodChannel {
public:
    // Error codes of replies made by the channel itself.
    static constexpr const char* kMalformedCall = "malformed_call";
    static constexpr const char* kMalformedReply = "malformed_reply";
    static constexpr const char* kHandlerFailed = "handler_failed";
    static constexpr const char* kNoReply = "no_reply";

    using MethodCallHandler =
        std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

    // The messenger must outlive the channel.
    MethodChannel(BinaryMessenger& messenger, std::string name)
        : messenger_(messenger), name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // Sends a call; `result` (may be null) receives the reply later, never inside this call.
    // A malformed reply arrives as the error kMalformedReply.
    void invokeMethod(const std::string& method, const EncodableValue& arguments,
                      std::unique_ptr<MethodResult> result);

    // Calls that cannot be decoded are answered with kMalformedCall; a handler that throws is
    // answered with kHandlerFailed, and one that drops its result unanswered with kNoReply.
    // An empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    BinaryMessenger& messenger_;
    std::string name_;
};

}  // namespace chalkor
