/*
 * Opens the program's own file and checks whether its last eight bytes are the package magic. If
 * they are, it reads the trailer, checks it and the records with the format functions, and copies
 * the program part and each record's data into new files in the temp folder. If they are not, the
 * whole file is copied as the program copy. Each created file enters entries_ right after it is
 * made, so the destructor unlinks it even when a later step fails. Unexpected read failures throw
 * IoFailure, which the catch-all box of ReadinputExeFile or read_imbed_file reports.
 */
#include "package/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "package/package_format.h"
#include "platform/self_exe.h"

namespace fw {

namespace {

// A read or write that failed where none was expected: reported by the
// catch-all box of the function it happened in.
struct IoFailure {};

// Largest buffer CopyRange allocates (1 MiB), so a large record is never held whole in memory; a 3
// MiB copy takes three passes.
constexpr size_t kCopyChunk = 1 << 20;

// pread may return fewer bytes than asked, so it loops and advances its own offset; end of file
// before `size` bytes, or an error, throws, so callers never see a short buffer.
void ReadExactly(int fd, uint64_t offset, uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n <= 0) throw IoFailure{};
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

// Loops on short writes; a zero or negative return gives false rather than a throw, so callers can
// show the disk-space box.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A failed fstat throws IoFailure just like a failed read.
uint64_t FileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) throw IoFailure{};
    return static_cast<uint64_t>(st.st_size);
}

// New files are made only inside our private folder, never through a link,
// never over a file that is already there.
int CreateExclusive(const std::string& path) {
    // O_EXCL makes open fail when the path exists and O_NOFOLLOW when it is a symbolic link; the
    // caller sees -1 either way.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Copies `size` bytes from `offset` of `in` to `out`. False when a write fails;
// a failed read throws.
bool CopyRange(int in, uint64_t offset, uint64_t size, int out) {
    // The buffer is the smaller of the range and one chunk: a 10-byte record allocates 10 bytes,
    // and a zero size allocates nothing, skips the loop and returns true.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
    while (size > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
        ReadExactly(in, offset, buf.data(), n);
        if (!WriteAll(out, buf.data(), n)) return false;
        offset += n;
        size -= n;
    }
    return true;
}

// Adapter to the ReadAt signature WalkRecords expects: ctx points at the int descriptor, and
// IoFailure becomes false.
bool ReadAtFd(void* ctx, uint64_t offset, uint8_t* out, size_t size) {
    try {
        ReadExactly(*static_cast<int*>(ctx), offset, out, size);
        return true;
    } catch (const IoFailure&) {
        return false;
    }
}

// Holds a reference to the caller's descriptor variable, so it closes whatever the variable holds
// at scope exit and sets it to -1 afterwards.
class FdCloser {
  public:
    explicit FdCloser(int& fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int& fd_;
};

}  // namespace

PackageReader::PackageReader(std::string tempDir, Dialogs& dialogs)
    : tempDir_(std::move(tempDir)), dialogs_(dialogs) {}

// Unlinks every path in the table, the program copy included, so rows added before a failed
// extraction are removed as well.
PackageReader::~PackageReader() {
    for (int i = 0; i < entries_.Count; ++i) unlink(entries_.Entries[i].Path.c_str());
}

void PackageReader::box(const std::string& text, const std::string& caption, Buttons buttons,
                        Icon icon) {
    dialogs_.messageBox(text, caption, buttons, icon);
}

// extract compares each record's extracted path against this same string to keep records from
// landing on the program copy.
std::string PackageReader::programCopyPath(const std::string& exePath) const {
    return tempDir_ + FileNamePart(exePath) + ".tmp";
}

// The source is closed through FdCloser on every return, even when the destination cannot be
// created; after a failed read, write or close the partial destination is unlinked.
int PackageReader::Myfilecopy(int sourceFd, const std::string& destination) {
    if (sourceFd < 0) return -1;
    FdCloser closeSource(sourceFd);
    int out = CreateExclusive(destination);
    if (out < 0) return -1;
    bool ok = false;
    try {
        ok = CopyRange(sourceFd, 0, FileSize(sourceFd), out);
    } catch (const IoFailure&) {
        ok = false;
    }
    // close can report a deferred write error, so its failure counts as a failed copy.
    if (close(out) != 0) ok = false;
    if (!ok) unlink(destination.c_str());
    return ok ? 1 : -1;
}

int32_t PackageReader::ReadinputExeFile(const std::string& path) {
    const std::string copyPath = programCopyPath(path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        box("Error to open exeFile : " + path, "Function Error", Buttons::YesNoCancel);
        return -1;
    }
    try {
        const uint64_t size = FileSize(fd);
        uint8_t tail[kTrailerFixedSize];
        bool magic = false;
        // A file shorter than the magic cannot hold a package and is treated as a plain program.
        if (size >= kMagicSize) {
            ReadExactly(fd, size - kMagicSize, tail, kMagicSize);
            magic = HasPackageMagic(Bytes(tail, kMagicSize));
        }
        if (magic) {
            // A file of 8 to 13 bytes can end in the magic yet cannot hold the 14-byte trailer
            // tail.
            if (size < kTrailerFixedSize) {
                close(fd);
                box(kDamagedPackageText + "file too short for its trailer", "File Error",
                    Buttons::OkCancel);
                return -1;
            }
            // Rereads the last 14 bytes, whose final 8 are the magic just checked, to get version,
            // count and trailer length.
            ReadExactly(fd, size - kTrailerFixedSize, tail, kTrailerFixedSize);
            // Closed and cleared before read_imbed_file reopens the path, so the catch-all below
            // does not close it a second time.
            close(fd);
            fd = -1;
            if (ParseTrailerTail(Bytes(tail, kTrailerFixedSize))->version != kPackageVersion) {
                box("Please change append tool to version V1.23.", "Version Not support",
                    Buttons::Ok);
                return -2;
            }
            return read_imbed_file(path);
        }
        // Without the magic the whole file becomes the program copy; ownership of the descriptor
        // passes to Myfilecopy.
        int source = fd;
        fd = -1;  // Myfilecopy closes it
        if (Myfilecopy(source, copyPath) != 1) {
            box("Myfilecopy function error >> " + copyPath, "Function Error", Buttons::OkCancel);
            return -1;
        }
        // Added only after a successful copy, with attribute 0 and kind 0; returning 0 tells the
        // caller there is no package.
        entries_.add(copyPath, 0, 0);
        return 0;
    } catch (...) {
        if (fd >= 0) close(fd);
        box("Error to open file in ReadinputExeFile!!!", "File Error", Buttons::YesNoCancel);
        return -1;
    }
}

int32_t PackageReader::read_imbed_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        box("Open Imbeded file : " + path + "error", "Funtion Error", Buttons::YesNoCancel);
        return -1;
    }
    // Closes fd whether extract returns or throws.
    FdCloser closer(fd);
    try {
        return extract(fd, path);
    } catch (...) {
        box("Error to open file in read_imbed_file function", "File Error", Buttons::OkCancel);
        return -1;
    }
}

// Returns the bytes of packaged data extracted, or -1 after a box; IoFailure thrown here
// propagates to read_imbed_file's catch.
int32_t PackageReader::extract(int fd, const std::string& path) {
    auto damaged = [&](const std::string& why) {
        box(kDamagedPackageText + why, "File Error", Buttons::OkCancel);
        return -1;
    };
    const uint64_t size = FileSize(fd);
    if (size < kTrailerFixedSize) return damaged("file too short for its trailer");
    uint8_t raw[kTrailerFixedSize];
    ReadExactly(fd, size - kTrailerFixedSize, raw, sizeof raw);
    const TrailerTail tail = *ParseTrailerTail(Bytes(raw, sizeof raw));

    // The package length is the first record offset; a package without
    // records is its trailer alone.
    uint32_t packageLength = tail.trailerLength;
    // P sits little-endian in the trailer's first four bytes. For a 1000-byte file with trailer
    // length 30 it is read at offset 970. It is read only when records exist and that length lies
    // in 4..size; otherwise the trailer length stands and CheckTrailer judges it.
    if (tail.count > 0 && tail.trailerLength <= size && tail.trailerLength >= 4) {
        uint8_t p[4];
        ReadExactly(fd, size - tail.trailerLength, p, 4);
        packageLength = *ReadLE32(Bytes(p, 4), 0);
    }
    if (std::string why = CheckTrailer(tail, packageLength, size); !why.empty())
        return damaged(why);
    std::vector<PackageRecord> records;
    if (std::string why = WalkRecords(size, tail, packageLength, ReadAtFd, &fd, records);
        !why.empty())
        return damaged(why);

    // The program part. A record extracted under the copy's own name would
    // find it taken: refused here, saying so.
    const std::string copyPath = programCopyPath(path);
    // A record stored under the program's file name without ATTR_KEEP_NAME or ATTR_MESSAGE gains
    // .tmp and would match this path exactly.
    for (const PackageRecord& r : records) {
        if (tempDir_ + ExtractedName(r.header.name, r.header.attribute) != copyPath) continue;
        box("Packaged file " + std::string(r.header.name) + " takes the name of the program copy " +
                copyPath,
            "Package Error", Buttons::OkCancel);
        return -1;
    }
    int copy = CreateExclusive(copyPath);
    if (copy < 0) return -1;
    // Listed before writing so the destructor removes the copy even if writing fails.
    entries_.add(copyPath, 0, 0);
    // The program part is everything before the first record: a 5000-byte file with P of 1200
    // yields a 3800-byte copy.
    bool written = CopyRange(fd, 0, size - packageLength, copy);
    if (close(copy) != 0) written = false;
    if (!written) {
        box("Write tmp file Error. Check Disk space !", "Error", Buttons::Yes, Icon::Error);
        return -1;
    }

    uint64_t total = 0;
    for (const PackageRecord& r : records) {
        const std::string tmp = tempDir_ + ExtractedName(r.header.name, r.header.attribute);
        // The program copy already takes one row, so a table empty on entry leaves room for 63
        // records.
        if (entries_.full()) {
            box("Max Add File is 64", "Add AppendFile Error", Buttons::YesNoCancel);
            return -1;
        }
        int out = CreateExclusive(tmp);
        if (out < 0) {
            box("File create error " + tmp, "File create error", Buttons::OkCancel);
            return -1;
        }
        // Listed with its attribute and kind 1 before any byte is written, for the destructor's
        // cleanup.
        entries_.add(tmp, r.header.attribute, 1);
        bool ok;
        // Message records are read whole because the handler needs their bytes; other records
        // stream through CopyRange in chunks.
        if (r.header.attribute & ATTR_MESSAGE) {
            std::vector<uint8_t> data(static_cast<size_t>(r.dataSize()));
            try {
                ReadExactly(fd, r.dataOffset(), data.data(), data.size());
            } catch (...) {
                close(out);
                throw;
            }
            ok = WriteAll(out, data.data(), data.size());
            if (ok && messageHandler_) messageHandler_(data, r.header.attribute, tmp);
        } else {
            try {
                ok = CopyRange(fd, r.dataOffset(), r.dataSize(), out);
            } catch (...) {
                close(out);
                throw;
            }
        }
        if (close(out) != 0) ok = false;
        if (!ok) {
            box("Write tmp file Error. Check Disk space !", "Error", Buttons::Yes, Icon::Error);
            return -1;
        }
        total += r.dataSize();
    }
    // Clamped so a total above INT32_MAX still comes back positive; a package whose records carry
    // no data returns 0, the same as no package.
    return static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
}

void PackageReader::LogInventory(LogPane& log) const {
    for (int i = 0; i < entries_.Count; ++i) {
        log.append("Imbed file " + std::to_string(i) + " : " + entries_.Entries[i].Path);
        log.append("Imbed File Attrib : " + std::to_string(entries_.Entries[i].Attribute));
    }
}

// The program copy has attribute 0 and never counts.
int PackageReader::CountUpgradeFiles() const {
    int n = 0;
    for (int i = 0; i < entries_.Count; ++i)
        if (entries_.Entries[i].Attribute & ATTR_UPGRADE) ++n;
    return n;
}

void PackageReader::CopyEntries(PackageTable& table) const {
    table = entries_;
}

// Each letter appears once, in first-seen order: sections 3, 1, 3 give "CA"; section 0 adds
// nothing.
std::string PackageReader::SectionList() const {
    std::string letters;
    std::set<unsigned> seen;
    for (int i = 0; i < entries_.Count; ++i) {
        unsigned n = SectionNumber(entries_.Entries[i].Attribute);
        if (n != 0 && seen.insert(n).second) letters += SectionLetter(n);
    }
    return letters;
}

}  // namespace fw
