// The table of extracted files that the reader builds and the main window
// copies: at most 64 rows of (path, attribute, kind).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fw {

inline constexpr int kMaxPackageEntries = 64;

struct PackageEntry {
    std::string Path;
    uint16_t Attribute = 0;
    int32_t Kind = 0;  // 0 the program copy, 1 a packaged or user-chosen file
};

struct PackageTable {
    std::array<PackageEntry, kMaxPackageEntries> Entries;
    int32_t Count = 0;

    bool full() const { return Count >= kMaxPackageEntries; }
    // Adds a row; false (and nothing changed) when the table is full.
    bool add(const std::string& path, uint16_t attribute, int32_t kind) {
        if (full()) return false;
        Entries[Count++] = PackageEntry{path, attribute, kind};
        return true;
    }
    void clear() {
        for (int i = 0; i < Count; ++i) Entries[i] = PackageEntry{};
        Count = 0;
    }
};

}  // namespace fw
