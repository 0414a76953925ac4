// Start-up of the main window: version lines, defaults, the command line and
// the package appended to the program file.
#include "app/window_start.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/package_integrity.h"
#include "engine/run_outcome.h"

#include <sstream>

#include "app/command_line.h"
#include "app/session.h"
#include "package/package_format.h"
#include "platform/network_interfaces.h"

namespace fw {

namespace {

// When no interface matches the name, the line quotes the name as given.
std::string InterfaceLine(const std::string& name) {
    const std::vector<NetworkInterface> all = ListNetworkInterfaces();
    const NetworkInterface* chosen = FindInterface(all, name);
    return "Using network interface " + (chosen ? InterfaceText(*chosen) : name) +
           " only, as --interface asks";
}

}  // namespace

void WindowStart::create(const std::vector<std::string>& args, const std::string& exePath,
                         const std::string& tempDir) {
    LogPane& log = w_.log();
    log.append(kVersionLine);
    log.append(kBuildLine);

    RunSettings& run = w_.run().settings;
    ROMID = kDefaultROMID;
    run.Flags = kDefaultFlags;
    // The command line can override these defaults below; ROMID is replaced by c.ROMID whatever it
    // holds.
    run.StopLimit = 20;

    const CommandLine c = ParseCommandLine(args);
    if (!c.optionError.empty()) {
        log.append(c.optionError);
        w_.dialogs().messageBox(c.optionError, "Initial Error", Buttons::Ok, Icon::None);
        // An option error ends start-up before any package is read, so packageUsed_ stays false.
        return fail();
    }
    run.Tftp = c.tftp;
    run.Confirm = c.confirm;
    run.Backup = c.backup;
    for (const std::string& line : c.log) log.append(line);
    if (!run.Interface.empty()) log.append(InterfaceLine(run.Interface));
    CommandLineMode = c.CommandLineMode;
    run.PutRequested = c.PutRequested;
    LogRequested = c.LogRequested;
    // A command line that was not refused clears any earlier reason.
    RefusedReason = c.Refused ? c.RefusedReason : std::string();
    run.RomMode = c.RomMode;
    ROMID = c.ROMID;
    w_.view().setRouterText(c.ipBox);
    w_.view().setPassword(c.passwordBox);
    w_.view().setFileText(c.fileBox);
    PackageTable& table = w_.packageTable;
    if (!c.imagePath.empty()) {
        run.HaveFiles = 1;
        table.clear();
        // An image on the command line becomes the whole table, marked as a user image.
        table.add(c.imagePath, kUserImageAttribute, 1);
    }
    if (c.RomMode) {
        run.Rom.Operation = kOperationGet;
        run.Rom.RomStart = c.RomStart;
        run.Rom.RomLength = c.RomLength;
        run.Rom.FileName = c.FileName;
        w_.enterRomMode();
    }
    // A put or get that cannot even start is a failed run, not "nothing asked".
    if (c.RunAsked) w_.run().markRequested();

    reader_ = std::make_unique<PackageReader>(tempDir, w_.dialogs());
    if (messages_) reader_->setMessageHandler(messages_);
    w_.ListDetail = 111;
    run.Method = UpgradeMethod::Unknown;
    run.SectionCheck = false;
    run.PackageSections.clear();

    // Result codes: -2 fails without a box, -1 fails after a box, 0 means no embedded files, and a
    // positive value means the package was read.
    const int32_t result = reader_->ReadinputExeFile(exePath);

    // A command line that names an image (or asks for no ROM download)
    // replaces the package: its inventory is neither listed nor copied,
    // unless --package-images asks for the package's own images.
    const bool packageImages = c.packageImages && c.imagePath.empty() && !run.RomMode;
    // Example: command-line mode, not a ROM run, no --package-images: the package is read but not
    // used, the result is never checked, and packageUsed_ stays false, so checkIntegrity treats
    // the run as an image named on the command line.
    if (CommandLineMode && (!w_.view().fileText().empty() || !run.RomMode) && !packageImages) {
        // A put with no IMAGE gets a reason that depends on whether the package held upgrade files
        // the command line left unused.
        if (run.PutRequested && c.imagePath.empty())
            NoImageReason = result > 0 && reader_->CountUpgradeFiles() > 0
                                ? "no image to send: a command line without IMAGE leaves the "
                                  "package's images unused (--package-images sends them)"
                                : "no image to send: the command line names none and this "
                                  "program carries no upgrade image";
        return;
    }
    if (packageImages) log.append("Sending the package's own images, as --package-images asks");

    if (result == -2) return fail();
    if (result == -1) {
        w_.dialogs().messageBox("Read Imbed File Error !!", "Initial Error", Buttons::Ok,
                                Icon::None);
        return fail();
    }
    if (result == 0) {
        run.HaveFiles = 0;
        log.append("No Imbed File Found !!");
        if (packageImages) NoImageReason = "no image to send: this program carries no package";
    } else {
        reader_->LogInventory(log);
        if (reader_->CountUpgradeFiles() > 0) {
            run.HaveFiles = 1;
        } else {
            run.HaveFiles = 0;
            log.append("No Upgrade File Found !!");
            if (packageImages)
                NoImageReason = "no image to send: the package holds no upgrade image";
        }
    }
    // The package rows are copied into the run's table before readAdvice, which reads the advice
    // rows from that table.
    reader_->CopyEntries(table);
    readAdvice(table);
    packageUsed_ = true;
}

bool WindowStart::checkIntegrity(const std::vector<std::string>& trustedKeyFiles,
                                 bool requireSignature) {
    LogPane& log = w_.log();
    auto refuse = [&](const std::string& why) {
        IntegrityRefusal = why;
        log.append("Package refused : " + why);
        w_.dialogs().messageBox("Package integrity check failed : " + why, "Initial Error",
                                Buttons::Ok, Icon::Error);
        return false;
    };
    std::vector<PublicKey> keys;
    std::vector<std::string> skipped;
    // A failure to load keys refuses the run before anything is checked; key files that were
    // skipped are only logged.
    if (std::string why = LoadTrustedKeys(trustedKeyFiles, keys, &skipped); !why.empty())
        return refuse(why);
    for (const std::string& s : skipped) log.append("Trusted key skipped : " + s);
    // With no package in use, a refusal happens only when a signature is required and the run is
    // not a ROM download.
    if (!packageUsed_ || !reader_) {
        // An image named on the command line: no package signs it.
        if (requireSignature && !w_.run().settings.RomMode)
            return refuse(
                "the image named on the command line is not signed and a signature "
                "is required");
        return true;
    }
    const std::vector<RecordFacts> facts = ExtractedFacts(reader_->Entries());
    integrity_ = CheckRecords(facts, keys, requireSignature);
    for (const std::string& line : IntegrityLogLines(integrity_)) log.append(line);
    // On failure the verdict's own log lines are already written; the box and IntegrityRefusal
    // report why.
    if (!integrity_.holds()) {
        IntegrityRefusal = integrity_.failure;
        w_.dialogs().messageBox("Package integrity check failed : " + integrity_.failure,
                                "Initial Error", Buttons::Ok, Icon::Error);
        return false;
    }
    // Without a manifest, no check of the images before sending is installed.
    if (!integrity_.manifest) return true;
    // The bytes sent are the bytes verified: the images are hashed again
    // where the run starts sending. Rows the user picked are not the package's.
    std::vector<std::pair<std::string, RecordFacts>> byPath;
    const PackageTable& rows = reader_->Entries();
    // k advances only on rows of kind 1, so the k-th such row is paired with facts[k]; facts must
    // follow those rows in order.
    for (int i = 0, k = 0; i < rows.Count; ++i)
        if (rows.Entries[static_cast<size_t>(i)].Kind == 1)
            byPath.emplace_back(rows.Entries[static_cast<size_t>(i)].Path,
                                facts[static_cast<size_t>(k++)]);
    // byPath is captured by value, so the check outlives this call and runs on whatever table the
    // run finally sends.
    w_.run().verifyBeforeSend = [byPath, requireSignature](const PackageTable& table) {
        return RecheckImages(table, byPath, requireSignature);
    };
    // Tests: an image changed once start-up has verified it must not be sent.
    if (const char* name = std::getenv("FWUPGRADE_TEST_ALTER_IMAGE"))
        for (const auto& [path, record] : byPath)
            if (record.name == name) {
                // The file is opened read-write and its first byte is flipped in place, so the
                // check before sending sees a changed image.
                std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                const int first = f.get();
                f.seekp(0);
                f.put(static_cast<char>(first ^ 0xFF));
            }
    return true;
}

void WindowStart::describeIntegrity(RunOutcome& o) const {
    // The signature fields are always filled in, even when the package was not used.
    o.signatureStatus = SignatureStatusName(integrity_.signature);
    o.signatureKeyId = integrity_.keyId;
    // The verified marks are set only for a package with a manifest that passed the check;
    // otherwise the images' verified flags are left untouched.
    if (!packageUsed_ || !integrity_.manifest || !integrity_.holds()) return;
    auto mark = [this](std::vector<ImageRecord>& images) {
        // An image counts as verified when its name appears in the verdict's verified list.
        for (ImageRecord& image : images)
            image.verified = std::find(integrity_.verified.begin(), integrity_.verified.end(),
                                       image.name) != integrity_.verified.end();
    };
    mark(o.imageRecords);
    if (o.plan) mark(o.plan->images);
}

void WindowStart::readAdvice(const PackageTable& table) {
    for (int i = 0; i < table.Count; ++i) {
        const PackageEntry& row = table.Entries[i];
        if (row.Attribute != ATTR_ADVICE) continue;
        std::ifstream in(row.Path, std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        // in is false when the file could not be opened; then the record is logged as unused and
        // not parsed.
        std::string why = in ? "" : "cannot be read";
        std::optional<PackageAdvice> advice;
        if (why.empty()) advice = ParsePackageAdvice(data.str(), &why);
        if (advice)
            AdviceRecords.push_back(std::move(*advice));
        else
            w_.log().append("Advice record not used : " + row.Path + " : " + why);
    }
}

void WindowStart::fail() {
    // Fatal start-up: the program ends before its message loop; the reader
    // goes now, taking the extracted files with it.
    fatal_ = true;
    // Resetting the reader here removes the extracted files before the program ends.
    closePackage();
}

}  // namespace fw
