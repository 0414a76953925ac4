// What the fwpack tests share: a fresh folder per test and whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "tools/fwpack/commands.h"

namespace fw::fwpack::test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// `size` bytes that differ from one file to the next, so a record that lands
// in the wrong place shows up.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

inline std::vector<uint8_t> Package(const std::vector<PackageFile>& files) {
    std::vector<uint8_t> out;
    EXPECT_EQ(BuildPackage(files, out), "");
    return out;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one run of fwpack printed, and its exit status.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline RunResult RunFwpack(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    RunResult r;
    r.status = Run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/fwpack-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string At(const std::string& name) const { return (dir_ / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

}  // namespace fw::fwpack::test
