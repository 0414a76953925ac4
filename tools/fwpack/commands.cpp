#include "tools/fwpack/commands.h"

#include "engine/advice.h"
#include "package/package_format.h"
#include "tools/fwpack/file_io.h"
#include "tools/fwpack/found_package.h"
#include "tools/fwpack/package_listing.h"
#include "tools/fwpack/strip_program.h"

namespace fw::fwpack {

std::string WriteSettings(const SettingsPlan& plan) {
    std::vector<uint8_t> record;
    if (std::string why = EncodeSettings(plan.record, record); !why.empty()) return why;
    return WriteFileAtomically(plan.output, {Bytes(record)});
}

std::string WriteMessage(const MessagePlan& plan) {
    std::string why;
    auto text = ReadWholeFile(plan.textPath, why);
    if (!text) return why;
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
    const std::string data =
        FormatPackageAdvice({plan.id, plan.romId, std::string(text->begin(), text->end())});
    // What we write must be what the program will take.
    if (!ParsePackageAdvice(data, &why)) return plan.textPath + ": " + why;
    return WriteFileAtomically(plan.output,
                               {Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size())});
}

std::string WritePackage(const BuildPlan& plan, std::string* note) {
    std::string why;
    std::vector<PackageFile> files;
    for (const PackageInput& in : plan.inputs) {
        auto data = ReadWholeFile(in.path, why);
        if (!data) return why;
        files.push_back({in.name, in.attribute, std::move(*data)});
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
    if (FoundPackage old = FindPackage(programPart); old.present) {
        // Without a sound trailer we cannot tell where the program ends.
        if (!old.damage.empty())
            return plan.program + " carries a damaged package (" + old.damage + ")";
        programPart = programPart.first(old.programSize(program->size()));
    }
    if (!plan.strip)
        return WriteFileAtomically(plan.output, {programPart, Bytes(package)},
                                   FileMode(plan.program));
    StrippedProgram stripped = StripProgram(programPart);
    if (!stripped.error.empty()) return stripped.error;
    if (note) *note = stripped.note;
    return WriteFileAtomically(plan.output, {Bytes(stripped.bytes), Bytes(package)},
                               FileMode(plan.program));
}

namespace {

int Fail(std::ostream& err, const std::string& why) {
    err << "fwpack: " << why << "\n";
    return kExitFailure;
}

int List(const ListPlan& plan, std::ostream& out, std::ostream& err) {
    std::string why;
    auto file = ReadWholeFile(plan.file, why);
    if (!file) return Fail(err, why);
    Listing listing = ListPackage(*file);
    for (const std::string& line : listing.lines) out << line << "\n";
    if (!listing.damage.empty())
        return Fail(err, plan.file + ": damaged package: " + listing.damage);
    return kExitOk;
}

// Carries out one plan; std::visit needs a callable for every alternative.
struct Runner {
    std::ostream& out;
    std::ostream& err;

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
    int operator()(const BuildPlan& p) const {
        std::string note;
        const std::string why = WritePackage(p, &note);
        if (!note.empty()) err << "fwpack: note: " << note << "\n";
        return Done(why);
    }
    int operator()(const ListPlan& p) const { return List(p, out, err); }

    int Done(const std::string& why) const { return why.empty() ? kExitOk : Fail(err, why); }
};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return std::visit(Runner{out, err}, ParseArguments(args));
}

}  // namespace fw::fwpack
