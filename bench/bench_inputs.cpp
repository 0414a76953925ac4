// Writes what the benchmark's peers send, byte for byte as the program
// would: the upload body of one image (the multipart part head, the image,
// the closing marker) with the request's header lines for curl, and the ROM
// read request for socat.
//   bench_inputs <image> <body-out> <headers-out> <rom-request-out> <rom-bytes> <password>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "http/post_header.h"
#include "http/rom_request.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(
            stderr,
            "usage: bench_inputs <image> <body> <headers> <rom-request> <rom-bytes> <password>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), {}};
    const std::string head = fw::BuildPostHeader(static_cast<int32_t>(image.size()));
    const size_t bodyAt = head.find("\r\n\r\n") + 4;  // the request's own head ends here

    std::ofstream body(argv[2], std::ios::binary);
    body << head.substr(bodyAt);
    body.write(image.data(), static_cast<std::streamsize>(image.size()));
    body.write(fw::kClosingMarker, fw::kClosingMarkerSize);

    // curl's -H lines: every header but the request line, Host and the length
    // (curl sends its own).
    std::ofstream headers(argv[3]);
    size_t at = head.find("\r\n") + 2;
    while (at < bodyAt - 2) {
        const size_t end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        if (line.rfind("Content-Length", 0) != 0 && line.rfind("Host", 0) != 0)
            headers << line << "\n";
        at = end + 2;
    }

    const fw::RomRequest request =
        fw::BuildRomRequest(0, static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)), argv[6]);
    std::ofstream rom(argv[4], std::ios::binary);
    rom.write(reinterpret_cast<const char*>(request.data()),
              static_cast<std::streamsize>(request.size()));
    return body && headers && rom ? 0 : 1;
}
