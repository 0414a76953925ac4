// Reads the package appended to the program's own file: copies the program
// part and every packaged file into the private temp folder, keeps the table
// of what it extracted, and deletes all of it when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/package_table.h"
#include "platform/ui_seams.h"

namespace fw {

class PackageReader {
  public:
    // Receives each message record as it is extracted (its data, attribute
    // word and extracted path), so the message can be shown before start-up
    // goes on.
    using MessageHandler = std::function<void(const std::vector<uint8_t>& data, uint16_t attribute,
                                              const std::string& path)>;

    // `tempDir` ends with '/'; every extracted file is made inside it.
    PackageReader(std::string tempDir, Dialogs& dialogs);
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    void setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }
    // For a handler that needs the data alone.
    void setMessageHandler(std::function<void(const std::vector<uint8_t>& data)> handler) {
        messageHandler_ = [h = std::move(handler)](const std::vector<uint8_t>& data, uint16_t,
                                                   const std::string&) { h(data); };
    }

    // > 0: bytes of packaged data extracted; 0: no package (or no data);
    // -1: an error (reported in a box); -2: unsupported package version.
    int32_t ReadinputExeFile(const std::string& path);
    int32_t read_imbed_file(const std::string& path);

    // Copies the whole open file `sourceFd` to `destination` and closes both.
    // 1 on success, -1 when the source is not open or the copy fails.
    static int Myfilecopy(int sourceFd, const std::string& destination);

    void LogInventory(LogPane& log) const;
    int CountUpgradeFiles() const;
    void CopyEntries(PackageTable& table) const;
    std::string SectionList() const;

    const std::string& TempDir() const { return tempDir_; }
    const PackageTable& Entries() const { return entries_; }

  private:
    std::string programCopyPath(const std::string& exePath) const;
    int32_t extract(int fd, const std::string& path);
    void box(const std::string& text, const std::string& caption, Buttons buttons,
             Icon icon = Icon::None);

    std::string tempDir_;
    Dialogs& dialogs_;
    PackageTable entries_;
    MessageHandler messageHandler_;
};

// Why a package might be refused before anything is extracted.
inline const std::string kDamagedPackageText = "Imbed package damaged : ";

}  // namespace fw
