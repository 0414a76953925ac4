/*
 * Carries out one parsed fwpack command line and turns its result into an exit status. Run passes
 * the plan from ParseArguments to Runner through std::visit, and each operator() calls one worker.
 * A worker either returns "" or a reason, and the reason is printed as a "fwpack: " line on err.
 * Every output file goes through WriteFileAtomically, so a failed command leaves the target as it
 * was. A package is rebuilt and passed to FindPackage before it is written, so fwpack never writes
 * a package the program's own check would refuse. Sign and Manifest first load an existing file's
 * package through OpenPackage.
 */
#include "tools/fwpack/commands.h"

#include "engine/advice.h"
#include "package/package_format.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/found_package.h"
#include "tools/fwpack/package_listing.h"
#include "tools/fwpack/signing.h"
#include "tools/fwpack/strip_program.h"

namespace fw::fwpack {

// Encodes the record in memory first, so a field that does not fit is reported before any file is
// created.
std::string WriteSettings(const SettingsPlan& plan) {
    std::vector<uint8_t> record;
    if (std::string why = EncodeSettings(plan.record, record); !why.empty()) return why;
    return WriteFileAtomically(plan.output, {Bytes(record)});
}

// Reads the text file, puts its bytes into a copy of the plan's fields, builds the entry and
// writes it whole.
std::string WriteMessage(const MessagePlan& plan) {
    std::string why;
    auto text = ReadWholeFile(plan.textPath, why);
    if (!text) return why;
    // A copy is needed because the plan is const and its text field is replaced by the file's
    // contents.
    MessageEntryFields fields = plan.fields;
    fields.text = std::move(*text);
    std::vector<uint8_t> entry;
    if (why = BuildMessageEntry(fields, entry); !why.empty()) return why;
    return WriteFileAtomically(plan.output, {Bytes(entry)});
}

std::string WriteAdvice(const AdvicePlan& plan) {
    std::string why;
    auto text = ReadWholeFile(plan.textPath, why);
    if (!text) return why;
    // Formats the id, ROM ID and text into the record's data, then parses that data back as the
    // program would. The parser's reason is prefixed with the text file's path.
    const std::string data =
        FormatPackageAdvice({plan.id, plan.romId, std::string(text->begin(), text->end())});
    // What we write must be what the program will take.
    if (!ParsePackageAdvice(data, &why)) return plan.textPath + ": " + why;
    return WriteFileAtomically(plan.output,
                               {Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size())});
}

// Steps run in a fixed order: read the inputs in plan order, seal them, build the package, and
// check it with FindPackage. Only then is the program read. Without a program the bare package is
// written. With one, any package the program already carries is cut off. The program is stripped
// unless --no-strip is given, and the new package is appended.
std::string WritePackage(const BuildPlan& plan, std::string* note) {
    std::string why;
    std::vector<PackageFile> files;
    for (const PackageInput& in : plan.inputs) {
        auto data = ReadWholeFile(in.path, why);
        if (!data) return why;
        files.push_back({in.name, in.attribute, std::move(*data)});
    }
    // Sealing runs for --manifest or --sign. SealFiles gets a key only when signing, and nullptr
    // when only a manifest is asked for.
    if (plan.manifest || !plan.signKey.empty()) {
        SecretKey key;
        if (!plan.signKey.empty())
            if (why = LoadSecretKey(plan.signKey, key); !why.empty()) return why;
        if (why = SealFiles(files, plan.signKey.empty() ? nullptr : &key); !why.empty()) return why;
    }
    std::vector<uint8_t> package;
    if (why = BuildPackage(files, package); !why.empty()) return why;
    // Whatever we write must be what the program will accept.
    if (FoundPackage check = FindPackage(package); !check.damage.empty())
        return "the package would be refused: " + check.damage;

    if (plan.program.empty()) return WriteFileAtomically(plan.output, {Bytes(package)});

    auto program = ReadWholeFile(plan.program, why);
    if (!program) return why;
    Bytes programPart(*program);
    // An existing package is dropped so that rebuilding from an already packaged program does not
    // stack a second package behind the first.
    if (FoundPackage old = FindPackage(programPart); old.present) {
        // Without a sound trailer we cannot tell where the program ends.
        if (!old.damage.empty())
            return plan.program + " carries a damaged package (" + old.damage + ")";
        // programSize is the file size less packageLength. For example, a 2,000,000-byte file
        // whose package starts 300,000 bytes from its end keeps its first 1,700,000 bytes.
        programPart = programPart.first(old.programSize(program->size()));
    }
    // The output takes the program's permission bits. If stat fails, FileMode gives nothing and
    // WriteFileAtomically falls back to 0666 less the umask.
    if (!plan.strip)
        return WriteFileAtomically(plan.output, {programPart, Bytes(package)},
                                   FileMode(plan.program));
    // Only the program part is stripped, since the old package has already been cut off and the
    // new one is appended afterwards.
    StrippedProgram stripped = StripProgram(programPart);
    if (!stripped.error.empty()) return stripped.error;
    if (note) *note = stripped.note;
    return WriteFileAtomically(plan.output, {Bytes(stripped.bytes), Bytes(package)},
                               FileMode(plan.program));
}

namespace {

// Prints the reason with the "fwpack: " prefix on err and returns kExitFailure, so callers can
// return its result directly.
int Fail(std::ostream& err, const std::string& why) {
    err << "fwpack: " << why << "\n";
    return kExitFailure;
}

// Loads every trusted key before listing, and stops at the first key that fails to load. The
// listing's lines are printed even for a damaged package, so the user sees what could be read
// before the failure line.
int List(const ListPlan& plan, std::ostream& out, std::ostream& err) {
    std::string why;
    // A package of tens of megabytes is hashed where it lies.
    auto file = FileView::Open(plan.file, why);
    if (!file) return Fail(err, why);
    std::vector<PublicKey> trusted;
    for (const std::string& path : plan.trustedKeys) {
        PublicKey key;
        if (why = LoadPublicKey(path, key); !why.empty()) return Fail(err, why);
        trusted.push_back(key);
    }
    Listing listing = ListPackage(file->bytes(), &trusted);
    for (const std::string& line : listing.lines) out << line << "\n";
    if (!listing.damage.empty())
        return Fail(err, plan.file + ": damaged package: " + listing.damage);
    if (!listing.integrity.empty())
        return Fail(err, plan.file + ": the program would refuse it: " + listing.integrity);
    return kExitOk;
}

// The secret key is written with mode 0600. The public key gets the default mode. The key ID is
// printed only after both files are in place.
int Keygen(const KeygenPlan& plan, std::ostream& out, std::ostream& err) {
    PublicKey pub;
    SecretKey sec;
    GenerateKeyPair(pub, sec);
    const std::string secText = FormatSecretKey(sec);
    const std::string pubText = FormatPublicKey(pub);
    auto bytes = [](const std::string& t) {
        return Bytes(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    };
    if (std::string why = WriteFileAtomically(plan.secretKey, {bytes(secText)}, 0600); !why.empty())
        return Fail(err, why);
    if (std::string why = WriteFileAtomically(plan.publicKey, {bytes(pubText)}); !why.empty())
        return Fail(err, why);
    out << "key ID " << KeyIdText(pub.id) << "\n";
    return kExitOk;
}

// The file's sound package: its records, and where its program part ends.
std::string OpenPackage(const std::string& path, std::vector<uint8_t>& file, FoundPackage& found) {
    std::string why;
    auto data = ReadWholeFile(path, why);
    if (!data) return why;
    file = std::move(*data);
    found = FindPackage(file);
    if (!found.present) return path + " carries no package";
    if (!found.damage.empty()) return path + " carries a damaged package (" + found.damage + ")";
    return "";
}

// Takes the package from FILE and reseals its records. SealFiles gets the secret key when no
// --minisig is given, or else the text of the minisign signature file. The package is then rebuilt
// and checked, and written behind the unchanged program part of FILE.
int Sign(const SignPlan& plan, std::ostream& err) {
    std::vector<uint8_t> file;
    FoundPackage found;
    if (std::string why = OpenPackage(plan.file, file, found); !why.empty()) return Fail(err, why);
    std::vector<PackageFile> files = RecordsOf(file, found);
    std::string why;
    if (plan.minisig.empty()) {
        SecretKey key;
        if (why = LoadSecretKey(plan.key, key); !why.empty()) return Fail(err, why);
        why = SealFiles(files, &key);
    } else {
        auto sig = ReadWholeFile(plan.minisig, why);
        if (!sig) return Fail(err, why);
        const std::string text(sig->begin(), sig->end());
        why = SealFiles(files, nullptr, &text);
    }
    if (!why.empty()) return Fail(err, why);
    std::vector<uint8_t> package;
    if (why = BuildPackage(files, package); !why.empty()) return Fail(err, why);
    if (FoundPackage check = FindPackage(package); !check.damage.empty())
        return Fail(err, "the package would be refused: " + check.damage);
    const Bytes programPart = Bytes(file).first(found.programSize(file.size()));
    // Without -o the input file itself is replaced, atomically and with its own mode.
    const std::string& output = plan.output.empty() ? plan.file : plan.output;
    if (why = WriteFileAtomically(output, {programPart, Bytes(package)}, FileMode(plan.file));
        !why.empty())
        return Fail(err, why);
    return kExitOk;
}

// Starts from the manifest that ManifestText would make for the records. A stored manifest record
// replaces it, and when there are several, the last one wins. The signature pointer points into
// the const local vector, so it stays valid until the writes below.
int Manifest(const ManifestPlan& plan, std::ostream& err) {
    std::vector<uint8_t> file;
    FoundPackage found;
    if (std::string why = OpenPackage(plan.file, file, found); !why.empty()) return Fail(err, why);
    const std::vector<PackageFile> files = RecordsOf(file, found);
    std::string manifest = ManifestText(files);
    const PackageFile* signature = nullptr;
    for (const PackageFile& f : files) {
        if (IsManifestRecord(f.name, f.attribute)) manifest.assign(f.data.begin(), f.data.end());
        if (IsSignatureRecord(f.name, f.attribute)) signature = &f;
    }
    auto bytes = [](const std::string& t) {
        return Bytes(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    };
    if (std::string why = WriteFileAtomically(plan.output, {bytes(manifest)}); !why.empty())
        return Fail(err, why);
    // The .minisig file is written only when the package holds a signature record.
    if (signature)
        if (std::string why =
                WriteFileAtomically(plan.output + ".minisig", {Bytes(signature->data)});
            !why.empty())
            return Fail(err, why);
    return kExitOk;
}

// Carries out one plan; std::visit needs a callable for every alternative.
struct Runner {
    std::ostream& out;
    std::ostream& err;

    // A command-line error prints both the message and the command's usage, and exits with
    // kExitUsage rather than kExitFailure.
    int operator()(const UsageError& e) const {
        err << "fwpack: " << e.message << "\n" << e.usage << "\n";
        return kExitUsage;
    }
    int operator()(const HelpPlan& h) const {
        out << h.text;
        return kExitOk;
    }
    int operator()(const SettingsPlan& p) const { return Done(WriteSettings(p)); }
    int operator()(const MessagePlan& p) const { return Done(WriteMessage(p)); }
    int operator()(const AdvicePlan& p) const { return Done(WriteAdvice(p)); }
    // The strip note is printed before Done, so it comes ahead of any failure line from the write.
    int operator()(const BuildPlan& p) const {
        std::string note;
        const std::string why = WritePackage(p, &note);
        if (!note.empty()) err << "fwpack: note: " << note << "\n";
        return Done(why);
    }
    int operator()(const ListPlan& p) const { return List(p, out, err); }
    int operator()(const KeygenPlan& p) const { return Keygen(p, out, err); }
    int operator()(const SignPlan& p) const { return Sign(p, err); }
    int operator()(const ManifestPlan& p) const { return Manifest(p, err); }

    // Maps a worker's "" to kExitOk and any reason to a printed failure.
    int Done(const std::string& why) const { return why.empty() ? kExitOk : Fail(err, why); }
};

}  // namespace

// Each call builds a fresh Runner, so Run keeps no state between calls.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return std::visit(Runner{out, err}, ParseArguments(args));
}

}  // namespace fw::fwpack
