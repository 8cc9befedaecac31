#pragma once
// Writing a command's output file: never over its input, replaced atomically.

#include <string>

#include "pdf_cos/bytes.h"

namespace chalkor::cli {

// True when both paths name the same file: the same canonical path, or (when both exist) the
// same device and inode, which also catches symbolic and hard links.
bool sameFile(const std::string& a, const std::string& b);

// Writes data to a temporary file beside path and renames it over path. Throws
// std::runtime_error("cannot write PATH") on failure (the temporary file is removed).
void writeOutputFile(const std::string& path, const Bytes& data);

}  // namespace chalkor::cli
