#pragma once
// Helpers of the colour, function and shading tests: running oracle tools and building
// COS objects in memory.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdf_cos/object.h"
#include "pdf_graphics/color/object_access.h"

namespace chalkor::colour_test {

inline bool toolAvailable(const std::string& tool) {
    std::string command = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Standard output of a shell command, or nullopt when it could not be started.
inline std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline CosPtr numbers(std::initializer_list<double> values) {
    auto array = CosArray::make();
    for (double v : values) {
        if (v == double(int64_t(v)))
            array->push(cosInt(int64_t(v)));
        else
            array->push(cosReal(v));
    }
    return array;
}

inline CosDictPtr dict(std::initializer_list<std::pair<std::string, CosPtr>> entries) {
    auto d = CosDictionary::make();
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

inline CosStreamPtr stream(std::initializer_list<std::pair<std::string, CosPtr>> entries,
                           std::string_view data) {
    return CosStream::make(dict(entries), Bytes::copyOf(data));
}

// Objects by number for references built in tests.
struct ObjectTable {
    std::unordered_map<int64_t, CosPtr> objects;
    PdfObjectAccess access() const {
        PdfObjectAccess a;
        a.resolve = [this](const CosReference& r) -> CosPtr {
            auto it = objects.find(r.objectNumber());
            return it == objects.end() ? cosNull() : it->second;
        };
        return a;
    }
};

}  // namespace chalkor::colour_test
