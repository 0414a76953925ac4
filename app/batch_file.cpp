/*
 * Parses a batch file into routers, one per non-comment line, and builds each router's child
 * argument list. The file is judged whole: any bad line, duplicate address or an empty list leaves
 * a problem naming the file and line, with no routers. ReadBatchFile only reads the text and hands
 * it to ParseBatchFile.
 */
#include "app/batch_file.h"

#include <arpa/inet.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fw {

namespace {

constexpr const char* kBlanks = " \t\r";

// For example, " \tabc \r" gives "abc". A blank-only string gives "".
std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The first word of `s` (after blanks) into `word`; the rest, trimmed.
std::string TakeWord(const std::string& s, std::string* word) {
    const std::string t = Trimmed(s);
    // For example, "  a  b c " puts "a" in word and returns "b c". With a single word the rest is
    // "".
    const size_t end = t.find_first_of(kBlanks);
    *word = t.substr(0, end);
    return end == std::string::npos ? "" : Trimmed(t.substr(end));
}

bool IsIpv4(const std::string& s) {
    in_addr a{};
    // inet_pton accepts only the four-part dotted decimal form, so a shorthand such as "10.1" is
    // refused.
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

BatchFile ParseBatchFile(const std::string& text, const std::string& name) {
    BatchFile f;
    std::map<std::string, int> seen;  // address -> its line
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto refuse = [&](const std::string& why) {
        // On any refusal the routers already parsed are dropped, so a problem never comes with a
        // partial list.
        f.routers.clear();
        f.problem = name + " line " + std::to_string(number) + ": " + why;
        return f;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        // A NUL byte inside a line refuses the whole file rather than cutting the line short.
        if (line.find('\0') != std::string::npos) return refuse("holds a NUL byte");
        BatchRouter r;
        r.line = number;
        std::string rest = TakeWord(line, &r.address);
        rest = TakeWord(rest, &r.password);
        r.expect = rest;
        // Quotes are dropped only when they open and close the text, so "\"x\"" becomes "x" but
        // "\"x" stays as it is.
        if (r.expect.size() >= 2 && r.expect.front() == '"' && r.expect.back() == '"')
            r.expect = r.expect.substr(1, r.expect.size() - 2);
        if (!IsIpv4(r.address))
            return refuse("'" + r.address +
                          "' is not an IPv4 address (ADDRESS [PASSWORD [EXPECTED]])");
        // An expectation was written but is blank. For example, a bare "\"\"" after the password
        // becomes "" here.
        if (!rest.empty() && Trimmed(r.expect).empty())
            return refuse("the expected description is empty");
        // The map keeps each address's first line, so a repeat names where it first appeared.
        if (const auto [it, added] = seen.emplace(r.address, number); !added)
            return refuse(r.address + " is already on line " + std::to_string(it->second));
        f.routers.push_back(std::move(r));
    }
    // A file that is all blanks and comments is refused too.
    if (f.routers.empty()) f.problem = name + ": no router in it";
    return f;
}

BatchFile ReadBatchFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        BatchFile f;
        f.problem = path + ": cannot be read";
        return f;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        BatchFile f;
        f.problem = path + ": cannot be read";
        return f;
    }
    return ParseBatchFile(text.str(), path);
}

std::vector<std::string> BatchRunArguments(const BatchRouter& router, const BatchCommon& common) {
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), common.options.begin(), common.options.end());
    if (!router.expect.empty()) {
        args.push_back("--expect");
        args.push_back(router.expect);
    }
    // A router with no password gets the word "null" in its place.
    args.insert(args.end(), {"put", router.address,
                             router.password.empty() ? "null" : router.password, "null"});
    if (!common.image.empty()) args.push_back(common.image);
    return args;
}

}  // namespace fw
