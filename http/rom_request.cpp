/*
 * Builds the 33-byte ROM request: the 9-byte tag, start and count as four little-endian bytes
 * each, and the 16-byte digest, which fills the array exactly.
 */
#include "http/rom_request.h"

#include <algorithm>
#include <vector>

#include "platform/byte_order.h"

namespace fw {

Md5Bytes RomPasswordDigest(const std::string& password) {
    // The suffix goes after the password bytes unchanged.
    const std::string proof = password + "ZEPH";
    return Md5Digest(proof.data(), proof.size());
}

RomRequest BuildRomRequest(uint32_t start, uint32_t count, const std::string& password) {
    std::vector<uint8_t> out(kRomRequestTag, kRomRequestTag + kRomRequestTagSize);
    PutLE32(out, start);
    PutLE32(out, count);
    const Md5Bytes digest = RomPasswordDigest(password);
    out.insert(out.end(), digest.begin(), digest.end());
    RomRequest request{};
    std::copy(out.begin(), out.end(), request.begin());
    return request;
}

}  // namespace fw
