// entry_ref: a reference to a file by its path.
#pragma once

#include <string>

struct entry_ref {
    entry_ref() = default;
    explicit entry_ref(std::string path) : path(std::move(path)) {}
    bool IsEmpty() const { return path.empty(); }
    // The leaf name.
    std::string name() const {
        auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    bool operator==(const entry_ref&) const = default;

    std::string path;
};
