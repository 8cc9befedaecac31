#pragma once
// Names of the dated working copies written beside an opened file: stem + "_" + date
// (+ "_" + n) + ".pdf". A copy of a copy keeps the first date.

#include <QDate>
#include <filesystem>
#include <string>

namespace chalkor {

// Year-month-day, four, two and two digits.
std::string dateStamp(const QDate& date);

// The file name (no folder) of the n-th candidate for a working copy of `sourcePath` made on
// `today`. Throws std::invalid_argument ("collisionNumber") for n below 1.
std::string workingFileName(const std::filesystem::path& sourcePath, const QDate& today, int n);

}  // namespace chalkor
