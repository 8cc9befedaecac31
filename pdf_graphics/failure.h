#pragma once
// The graphics layer reads hostile data: a broken image, font or colour space is skipped and
// its reason reported. Two kinds of failure are never such a skip: running out of memory
// (the caller reports it as a problem of its own) and a program error other than an index past
// the end of a buffer (a bug, which stays loud).

#include <new>
#include <stdexcept>

namespace chalkor {

// Call only inside a catch handler: rethrows the exception being handled when it must not be
// turned into "absent".
inline void pdfRethrowIfFatal() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::out_of_range&) {
        // Reading past the end of hostile data.
    } catch (const std::length_error&) {
        // A size taken from the file was beyond what a container can hold.
    } catch (const std::logic_error&) {
        throw;
    } catch (const std::exception&) {
        // Ordinary failures of the data.
    }
}

}  // namespace chalkor
