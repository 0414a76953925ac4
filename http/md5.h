// MD5 message digest (RFC 1321): the proof of the router password in the
// ROM read-back request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fw {

using Md5Bytes = std::array<uint8_t, 16>;

class Md5 {
  public:
    Md5();
    void Update(const void* data, size_t size);
    // The 16 raw digest bytes; the object must not be updated afterwards.
    Md5Bytes Final();

  private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 4> state_;
    uint64_t length_ = 0;  // bytes so far
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
};

// The digest of `size` bytes in one pass.
Md5Bytes Md5Digest(const void* data, size_t size);

// Lower-case hexadecimal text of a digest, for logs and tests.
std::string Md5Hex(const Md5Bytes& digest);

}  // namespace fw
