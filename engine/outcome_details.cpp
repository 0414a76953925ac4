#include "engine/outcome_details.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <filesystem>

#include "ftp/ftp_transport.h"
#include "package/package_format.h"
#include "package/upload_selection.h"

namespace fw {

namespace {

// The selection rule walked again for the record: nothing logged, no box,
// no message window.
class QuietLog : public LogPane {
  public:
    void append(const std::string&) override {}
};

const SelectionMethod& SelectionOf(const std::string& method) {
    if (method == "TFTP") return kTftpSelection;
    if (method == "FTP") return kFtpSelection;
    return kHttpSelection;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The package record's name: the extracted file's name without what
// extraction added to it. (A file of the user's named so loses it too: the
// table does not tell the two apart.)
std::string RecordName(const PackageEntry& entry) {
    std::string name = FileNamePart(entry.Path);
    constexpr std::string_view kAdded = ".tmp";
    if (!name.ends_with(kAdded)) return name;
    const std::string stored = name.substr(0, name.size() - kAdded.size());
    return ExtractedName(stored, entry.Attribute) == name ? stored : name;
}

int64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace

ImageDigests DigestImages(const PackageTable& table) {
    ImageDigests digests;
    for (int32_t row = 0; row < std::clamp(table.Count, 0, kMaxPackageEntries); ++row) {
        const PackageEntry& entry = table.Entries[static_cast<size_t>(row)];
        // Images only: the package's other rows (the program's own copy
        // among them) are never sent.
        const bool image = (entry.Attribute & ATTR_UPGRADE) && !(entry.Attribute & ATTR_MESSAGE);
        if (image && !entry.Path.empty() && !digests.count(entry.Path))
            digests[entry.Path] = FileSha256(entry.Path);
    }
    return digests;
}

std::vector<ImageRecord> SelectedImages(const std::string& method, const PackageTable& table,
                                        const std::string& romId, const ImageDigests* known) {
    QuietLog log;
    UpgradeFileSelector selector(SelectionOf(method), table, romId, log);
    selector.Reset();
    std::vector<ImageRecord> images;
    for (int32_t row = selector.SelectNextFile(0);; row = selector.SelectNextFile(row + 1)) {
        while (row == SELECT_MESSAGE) row = selector.ContinueSelection();  // nothing is shown here
        if (row < 0 || row >= table.Count) break;
        const PackageEntry& entry = table.Entries[static_cast<size_t>(row)];
        ImageRecord image;
        image.name = RecordName(entry);
        image.bytes = SizeOf(entry.Path);
        const auto digest = known ? known->find(entry.Path) : ImageDigests::const_iterator{};
        image.sha256 = known && digest != known->end() ? digest->second : FileSha256(entry.Path);
        AddSectionLetter(image.sections, entry.Attribute);
        images.push_back(std::move(image));
    }
    return images;
}

std::string FileSha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return "";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return "";
    return hash.result().toHex().toStdString();
}

RomRecord RomRecordOf(const RomJob& job, bool ok) {
    RomRecord r;
    r.start = job.start;
    r.length = job.length;
    r.file = job.outputPath;
    std::error_code error;
    r.partialKept = std::filesystem::exists(job.outputPath + ".partial", error);
    if (ok) {
        r.bytes = SizeOf(job.outputPath);
        r.sha256 = FileSha256(job.outputPath);
    } else if (r.partialKept) {
        // What the .partial holds: the part of the range that did arrive.
        r.bytes = SizeOf(job.outputPath + ".partial");
    }
    return r;
}

}  // namespace fw
