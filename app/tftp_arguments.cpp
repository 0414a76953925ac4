/*
 * Reads the TFTP options of the command line. TakeTftpOption first tests the one flag without a
 * value, then each entry of a table that gives a name, a pointer to a TftpOptions member and a
 * range. Each entry accepts "name value" or "name=value", and ReadNumber checks the value before
 * writing it through the member pointer.
 */
#include "app/tftp_arguments.h"

#include <charconv>

namespace fw {

namespace {

struct NumberOption {
    const char* name;
    int TftpOptions::*field;
    int min, max;
};

constexpr NumberOption kNumbers[] = {
    {"--tftp-retries", &TftpOptions::retries, 0, 100},
    {"--tftp-timeout", &TftpOptions::timeoutMs, 1, 60000},
    {"--tftp-blksize", &TftpOptions::blockSize, kMinBlockSize, kMaxBlockSize},
    {"--tftp-windowsize", &TftpOptions::windowSize, 1, kMaxWindowSize},
};

// The whole text must be a decimal int within [min, max]; "12x", an empty text and "0" for the
// timeout (minimum 1) are all refused, and *out stays as it was.
bool ReadNumber(const std::string& text, int min, int max, int* out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

bool TakeTftpOption(const std::vector<std::string>& args, size_t* at, TftpOptions* options,
                    std::string* error) {
    const std::string& word = args[*at];
    if (word == "--tftp-tsize") {
        options->transferSize = true;
        ++*at;
        return true;
    }
    for (const NumberOption& o : kNumbers) {
        const std::string name = o.name;
        std::string value;
        size_t used = 1;
        if (word == name) {
            // A missing value moves *at to the end, so the caller reads no more words.
            if (*at + 1 >= args.size()) {
                *error = name + " needs a value";
                *at = args.size();
                return true;
            }
            value = args[*at + 1];
            used = 2;
        } else if (word.rfind(name + "=", 0) == 0) {
            value = word.substr(name.size() + 1);
        } else {
            continue;
        }
        *at += used;
        // A bad value still consumes the option and returns true with the error set; the field
        // keeps its earlier value.
        if (!ReadNumber(value, o.min, o.max, &(options->*o.field)))
            *error = name + " " + value + ": not a number from " + std::to_string(o.min) + " to " +
                     std::to_string(o.max);
        return true;
    }
    return false;
}

}  // namespace fw
