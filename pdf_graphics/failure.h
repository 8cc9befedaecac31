#pragma once
// The graphics layer reads hostile data: a broken image, font, colour space, shading or CMap is
// skipped and its reason reported. Three kinds of failure are never such a skip: running out of
// memory (the caller reports it as a problem of its own), a program error other than an index
// past the end of a buffer (a bug, which stays loud) and cancellation (the owner asked to stop).

#include <new>
#include <stdexcept>
#include <string>

#include "pdf_cos/errors.h"
#include "pdf_graphics/cancellation.h"
#include "pdf_graphics/fonts/font_data.h"

namespace chalkor {

// Call only inside a catch handler: rethrows the exception being handled when it must not be
// turned into "absent".
inline void pdfRethrowIfFatal() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const PdfCancelledException&) {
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

// Runs body(). When it fails because the data it reads is broken — the object layer could not
// parse or decode it, a font program is malformed, a read ran past the end of a buffer, a size
// from the file is beyond what a container holds — calls broken(reason) and returns false.
// Everything else (memory, program errors, cancellation, budgets) propagates.
template <class Body, class Broken>
bool pdfReadOrReport(Body&& body, Broken&& broken) {
    try {
        body();
        return true;
    } catch (const CosException& e) {
        broken(std::string(e.what()));
    } catch (const FontFormatException& e) {
        broken(std::string(e.what()));
    } catch (const std::out_of_range&) {
        broken(std::string("data ends early"));
    } catch (const std::length_error&) {
        broken(std::string("a size from the file is too large"));
    }
    return false;
}

}  // namespace chalkor
