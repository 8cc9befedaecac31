/*
 * Turns the application's and the PDF engine's exceptions into text. There are two forms: a
 * detailed one for exception messages, and sentences for the user. DocumentFileError builds its
 * detailed description from message, path and OS error when it is constructed. DocumentOpenError
 * wraps the exception that stopped an open, or none for an empty file, and builds its what() from
 * that cause's detail. describeFailure tests the dynamic type and unwraps an open error to
 * describe its cause under the document's name. OS codes are sorted into a few problem kinds per
 * platform.
 */
#include "application/document_errors.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "application/file_system.h"
#include "pdf_cos/errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace chalkor {

namespace {

// For example, message "Cannot write", path /tmp/a.pdf and call "rename" with code 13 give "Cannot
// write (/tmp/a.pdf) rename failed: <system text> (code 13)". An empty path or an absent OS error
// drops its part.
std::string describeFileError(const std::string& message, const std::filesystem::path& path,
                              const std::optional<OsError>& os) {
    std::string text = message;
    if (!path.empty()) text += " (" + pathToUtf8(path) + ")";
    if (os) {
        text += " " + os->call + " failed";
        // An empty system text omits the reason, but the numeric code is still appended.
        const std::string reason = std::system_category().message(os->code);
        if (!reason.empty()) text += ": " + reason;
        text += " (code " + std::to_string(os->code) + ")";
    }
    return text;
}

enum class FileProblem { notFound, denied, folder, notAFile, tooLarge, inUse, other };

// On Windows the code is read as a Win32 error, elsewhere as an errno value; any code not listed
// maps to other.
FileProblem fileProblem(int code) {
#ifdef _WIN32
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return FileProblem::notFound;
        case ERROR_ACCESS_DENIED:
            return FileProblem::denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return FileProblem::inUse;
        case ERROR_FILE_TOO_LARGE:
            return FileProblem::tooLarge;
        case ERROR_DIRECTORY:
            return FileProblem::folder;
        default:
            return FileProblem::other;
    }
#else
    switch (code) {
        case ENOENT:
        // ENOTDIR means a part of the path is not a folder, and it is reported as not found.
        case ENOTDIR:
            return FileProblem::notFound;
        case EACCES:
        case EPERM:
            return FileProblem::denied;
        case EISDIR:
            return FileProblem::folder;
        case ENODEV:
        case ENXIO:
            return FileProblem::notAFile;
        case EFBIG:
        case EOVERFLOW:
            return FileProblem::tooLarge;
        case ETXTBSY:
            return FileProblem::inUse;
        default:
            return FileProblem::other;
    }
#endif
}

// A file that could not be read, called `subject` ("Lesson.pdf").
std::string describeUnreadable(const DocumentFileError& error, const std::string& subject) {
    // Without an OS error, the exception's own message follows the subject.
    if (!error.osError()) return subject + " could not be read: " + error.what();
    const int code = error.osError()->code;
    switch (fileProblem(code)) {
        case FileProblem::notFound:
            return subject + " was not found. It may have been moved, renamed or deleted.";
        case FileProblem::denied:
            return "Chalkor is not allowed to read " + subject + " (permission denied).";
        case FileProblem::folder:
            return subject + " is a folder, not a PDF file.";
        case FileProblem::notAFile:
            return subject + " is a device or a pipe, not a PDF file.";
        case FileProblem::tooLarge:
            return subject + " is too large to open (more than 2 GiB).";
        case FileProblem::inUse:
            return subject + " is in use by another program.";
        case FileProblem::other:
            break;
    }
    // Only the other kind reaches this point; an empty system text falls back to "error N".
    std::string reason = std::system_category().message(code);
    if (reason.empty()) reason = "error " + std::to_string(code);
    return subject + " could not be read (" + reason + ").";
}

// A file error of a save or another write: what failed, where, and the system's reason.
std::string describeWrite(const DocumentFileError& error) {
    // The location is the path, the system reason, or both joined by ": ". For example, "Save
    // failed (/x.pdf: R)" with both, "Save failed (R)" without a path, and the bare message with
    // neither.
    std::string text = error.what();
    std::string where = error.path().empty() ? std::string() : pathToUtf8(error.path());
    if (error.osError()) {
        const std::string reason = std::system_category().message(error.osError()->code);
        if (!reason.empty()) where += (where.empty() ? "" : ": ") + reason;
    }
    if (!where.empty()) text += " (" + where + ")";
    return text;
}

// The engine's failures in words, about the document called `name` (none when unknown).
std::string describeWith(const std::exception& error, const std::optional<std::string>& name) {
    // A file name is shown as it is written, whatever its first letter.
    const std::string subject = name ? *name : "the file";
    // subject is lower case for use mid-sentence and who is capitalised for the start of one; with
    // a name, both are the name.
    const std::string who = name ? *name : "The file";
    // An open error is unwrapped: the cause is rethrown and described again under the open's name.
    // So a password failure reads "<name> is protected by a password." The empty-file case answers
    // before any rethrow.
    if (auto* open = dynamic_cast<const DocumentOpenError*>(&error)) {
        if (open->isEmptyFile()) return open->name() + " is empty.";
        try {
            std::rethrow_exception(open->cause());
        } catch (const std::exception& cause) {
            return describeWith(cause, open->name());
        } catch (...) {
            // A cause that is not a std::exception gets a generic sentence.
            return open->name() + " could not be opened.";
        }
    }
    // With a name, a file error is treated as a read failure during an open; without one, as a
    // write failure such as a save.
    if (auto* file = dynamic_cast<const DocumentFileError*>(&error))
        return name ? describeUnreadable(*file, *name) : describeWrite(*file);
    // The specific engine exceptions are tested before the general CosException, so that test only
    // catches what they did not.
    if (dynamic_cast<const CosPasswordException*>(&error))
        return who + " is protected by a password.";
    if (dynamic_cast<const UnsupportedEncryptionException*>(&error))
        return who + " is encrypted in a way Chalkor cannot read.";
    if (dynamic_cast<const UnsupportedFilterException*>(&error))
        return who + " is compressed in a way Chalkor cannot read.";
    if (auto* parse = dynamic_cast<const CosParseException*>(&error)) {
        // rfind from position 0 is a prefix test: a message starting "not a PDF" means the wrong
        // file type, and any other parse failure means damage.
        if (parse->message().rfind("not a PDF", 0) == 0) return who + " is not a PDF file.";
        return who + " is damaged beyond repair.";
    }
    if (dynamic_cast<const CosException*>(&error)) return who + " is damaged beyond repair.";
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return name ? "There was not enough memory to open " + *name + "."
                    : "There was not enough memory.";
    // The application's own errors carry fixed English sentences.
    return error.what();
}

}  // namespace

// description_ reads the members path_ and os_ because the parameters have been moved from. This
// works only while those members are declared before description_.
DocumentFileError::DocumentFileError(const std::string& message, std::filesystem::path path,
                                     std::optional<OsError> os)
    : std::runtime_error(message),
      path_(std::move(path)),
      os_(std::move(os)),
      description_(describeFileError(message, path_, os_)) {}

namespace {

std::string openErrorText(const std::string& name, const std::exception_ptr& cause) {
    // A null cause stands for an empty file; emptyFile passes nullptr.
    if (!cause) return name + ": the file is empty";
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return name + ": " + failureDetail(e);
    } catch (...) {
        return name + ": unknown failure";
    }
}

}  // namespace

// The base class is initialised first, so openErrorText reads name before it is moved into name_.
DocumentOpenError::DocumentOpenError(std::string name, std::exception_ptr cause)
    : std::runtime_error(openErrorText(name, cause)),
      name_(std::move(name)),
      cause_(std::move(cause)) {}

DocumentOpenError DocumentOpenError::emptyFile(std::string name) {
    return DocumentOpenError(std::move(name), nullptr);
}

// With no name, file errors are described as write failures.
std::string describeFailure(const std::exception& error) {
    return describeWith(error, std::nullopt);
}

std::string failureDetail(const std::exception& error) {
    // Only file errors carry the fuller description; every other exception gives its what().
    if (auto* file = dynamic_cast<const DocumentFileError*>(&error)) return file->describe();
    return error.what();
}

}  // namespace chalkor
