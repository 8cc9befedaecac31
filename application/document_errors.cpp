#include "application/document_errors.h"

#include <system_error>

#include "application/file_system.h"

namespace chalkor {

namespace {

std::string describeFileError(const std::string& message, const std::filesystem::path& path,
                              const std::optional<OsError>& os) {
    std::string text = message;
    if (!path.empty()) text += " (" + pathToUtf8(path) + ")";
    if (os) {
        text += " " + os->call + " failed";
        const std::string reason = std::system_category().message(os->code);
        if (!reason.empty()) text += ": " + reason;
        text += " (code " + std::to_string(os->code) + ")";
    }
    return text;
}

}  // namespace

DocumentFileError::DocumentFileError(const std::string& message, std::filesystem::path path,
                                     std::optional<OsError> os)
    : std::runtime_error(message),
      path_(std::move(path)),
      os_(std::move(os)),
      description_(describeFileError(message, path_, os_)) {}

std::string describeFailure(const std::exception& error) {
    if (auto* file = dynamic_cast<const DocumentFileError*>(&error)) return file->describe();
    return error.what();
}

}  // namespace chalkor
