/*
 * Holds the help text of every fwpack command in one table, kCommands, and builds three kinds of
 * text from it. GeneralHelp lists each command's name and summary, in table order. CommandHelp
 * gives one command's usage line, summary and details. UsageLine gives only the usage line. For a
 * name not in the table, CommandHelp returns "" and UsageLine returns a fixed line listing all
 * commands. The help describes options and exit statuses that the parsing and command code must
 * honour, so the help and the code have to change together.
 */
#include "tools/fwpack/help_text.h"

namespace fw::fwpack {

namespace {

// One command's help. The summary has no final full stop, since CommandHelp adds ".\n\n" after it.
// The details end in a newline, as they close the help text.
struct CommandText {
    std::string_view name;
    std::string_view usage;  // after "fwpack "
    std::string_view summary;
    std::string_view details;
};

// The order of the rows is the order of the command list in the general help. Adding a command
// here makes it appear in GeneralHelp, CommandHelp and UsageLine. The fixed fallback line in
// UsageLine is separate and has to be updated by hand. Each summary must fit after a name padded
// to ten columns.
constexpr CommandText kCommands[] = {
    {"settings", "settings -o FILE [--operation get|put|set|N] [field options]",
     "write a 224-byte settings record (control.cfg)",
     "Options:\n"
     "  -o, --output FILE     where to write the record\n"
     "  --operation OP        get (1), put (2), set (4) or a number 0..255; default 0\n"
     "                        (fwupgrade itself takes only 1, 2 and 4)\n"
     "  --dst-ip ADDR         router address, an IPv4 address (a.b.c.d)\n"
     "  --password TEXT       router password, up to 17 characters\n"
     "  --file-name PATH      put/set: image to send, up to 63 characters;\n"
     "                        get: file receiving the ROM data, up to 31 characters\n"
     "  --rom-start N         get only: ROM start address, up to 15 characters\n"
     "  --rom-length N        get only: number of bytes, up to 15 characters\n"
     "  --romid TEXT          ROM identifier, up to 15 characters\n"
     "  --flags N             flags byte 0..255; default 159\n"
     "  --probe-ip1..4 ADDR   addresses the device search probes: IPv4 addresses,\n"
     "                        \"default\" (the program's own, the default) or \"\"\n"
     "                        (not probed)\n"
     "  --title TEXT          window title, up to 31 characters; default \"default\"\n"
     "  --timeout N           watchdog seconds -128..127; 0 keeps the program's own\n"
     "  --method-order N      0 default, 1 HTTP, 2 FTP, 3 TFTP first; 0..255\n"
     "Numbers are decimal or hexadecimal after 0x. A text that does not fit its\n"
     "field is refused and nothing is written.\n"},
    {"message", "message -o FILE --name NAME --caption TEXT --text FILE [options]",
     "write a message entry (the data of a message record)",
     "Options:\n"
     "  -o, --output FILE     where to write the entry\n"
     "  --name NAME           message name, up to 15 characters\n"
     "  --caption TEXT        window caption, up to 63 characters\n"
     "  --text FILE           the message text (RTF or plain), up to 65535 bytes\n"
     "  --live-time N         ticks of 100 ms before the window closes, 0..65535;\n"
     "                        0 (the default) keeps it open, above 80 counts as 80\n"
     "  --skip-tftp           not shown by the TFTP upgrade\n"
     "  --skip-ftp            not shown by the HTTP and FTP upgrades\n"
     "                        (with both, shown only at start-up)\n"
     "  --color 0xBBGGRR      background colour; default 0xFFFFFF (white)\n"
     "  --steady              the text does not blink\n"
     "Package the entry with an attribute that has 0x0400 (message) and 0x0001\n"
     "(always shown) or 0x0002 (only for routers whose ROM ID starts the name).\n"},
    {"advice", "advice -o FILE --id ID --text FILE [--rom-id ROMID]",
     "write an advice record: the package's own words for an advice id",
     "Options:\n"
     "  -o, --output FILE     where to write the record's data\n"
     "  --id ID               the advice id whose words these replace (the ids are\n"
     "                        listed under ADVICE in fwupgrade(1))\n"
     "  --text FILE           the words, one to three sentences, up to 1000 bytes;\n"
     "                        its lines are joined into one\n"
     "  --rom-id ROMID        only for routers whose ROM ID begins the text ROMID\n"
     "                        (matched as image names are, case ignored); without\n"
     "                        it, for every router\n"
     "Package the record with attribute 0x4000 (advice) and a name of its own.\n"
     "Versions of fwupgrade without advice extract it and never send it.\n"},
    {"build",
     "build --exe PROGRAM -o OUTPUT [--no-strip] [--manifest] [--sign KEY] --add ATTR:NAME:PATH "
     "[--add ...]",
     "append a package to a copy of a program",
     "Options:\n"
     "  --exe PROGRAM         the program; a package it already carries is dropped\n"
     "  --no-strip            keep the program's symbols and debug data; by default\n"
     "                        an ELF program goes in as \"strip\" (binutils) leaves it\n"
     "  -o, --output OUTPUT   the program with the new package\n"
     "  --add ATTR:NAME:PATH  one record, in the order given: the 16-bit attribute\n"
     "                        (decimal or 0x hex), the stored name (1..31\n"
     "                        characters, no '/' or ':') and the file to read\n"
     "  --manifest            add a manifest record (attribute 0x2000): the name,\n"
     "                        attribute, length and SHA-256 of every other record\n"
     "  --sign KEY            add the manifest and a signature record over it\n"
     "                        (attribute 0x8000), made with the secret KEY\n"
     "Attribute bits: 0x0001 default, 0x0002 ROM ID check, 0x0004 HTTP/FTP,\n"
     "0x0008 TFTP, 0x00F0 section 1..15, 0x0100 keep name, 0x0400 message,\n"
     "0x0800 upgrade image, 0x1000 settings, 0x4000 advice. An image named on the program's\n"
     "command line uses 0x080D.\n"
     "OUTPUT is written under a temporary name and renamed into place, with the\n"
     "mode of PROGRAM; on failure nothing is left behind.\n"
     "Do not strip OUTPUT: strip drops whatever follows the program's own ELF\n"
     "data, and the package with it. It is stripped already.\n"},
    {"pack", "pack -o PACKAGE [--manifest] [--sign KEY] --add ATTR:NAME:PATH [--add ...]",
     "write a bare package (records and trailer) without a program",
     "Options:\n"
     "  -o, --output PACKAGE  where to write the package\n"
     "  --add ATTR:NAME:PATH  one record, as for build\n"
     "  --manifest, --sign KEY  as for build\n"},
    {"list", "list [--trusted-key PUBKEY ...] FILE", "describe the package a file carries",
     "Prints the trailer, then one line per record with its SHA-256; a settings\n"
     "record and a message record also show their fields; then whether the\n"
     "records match the manifest and the signature's key ID and whether it is\n"
     "good against the keys given with --trusted-key. Exits 0 for a file\n"
     "without a package and 1 for a damaged one, or one whose records or\n"
     "signature do not hold.\n"},
    {"keygen", "keygen -p PUBKEY -s SECKEY", "make a signing key pair",
     "Options:\n"
     "  -p, --public PUBKEY   the public key, in minisign's format: install it in\n"
     "                        /etc/fwupgrade/trusted-keys/ or give it to --trusted-key\n"
     "  -s, --secret SECKEY   the secret key, minisign's format without a password\n"
     "                        (minisign -G -W makes one as well)\n"},
    {"sign", "sign FILE SECKEY [-o OUTPUT] | sign FILE --minisig SIG [-o OUTPUT]",
     "sign the package a file carries",
     "Replaces the manifest and signature records of FILE's package with a new\n"
     "manifest and a signature over it, made with SECKEY, or the signature SIG\n"
     "that minisign made of \"fwpack manifest\"'s output.\n"
     "Options:\n"
     "  -o, --output OUTPUT   write there; by default FILE is replaced\n"
     "  --minisig SIG         a minisign signature file to attach\n"},
    {"manifest", "manifest FILE -o OUTPUT", "write the manifest a signature covers",
     "Writes the manifest of FILE's package (the stored one, or the one sign\n"
     "would make) to OUTPUT and its signature, when there is one, to\n"
     "OUTPUT.minisig, so that minisign can sign or verify it:\n"
     "  minisign -S -s KEY -m OUTPUT;  minisign -V -p PUBKEY -m OUTPUT\n"
     "Options:\n"
     "  -o, --output OUTPUT   where to write the manifest\n"},
};

// Linear search over the table by exact name. Returns nullptr for an unknown name, which each
// caller handles.
const CommandText* Find(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

std::string GeneralHelp() {
    std::string text =
        "fwpack: makes and lists the firmware package appended to fwupgrade.\n\n"
        "Commands:\n";
    for (const auto& c : kCommands) {
        std::string name(c.name);
        // Pads each name to ten columns so the summaries line up. For example, "build" gets five
        // spaces. The longest names, "settings" and "manifest", are eight characters, so no name
        // is cut short.
        name.resize(10, ' ');
        text += "  " + name + std::string(c.summary) + "\n";
    }
    text +=
        "\nRun \"fwpack COMMAND --help\" for a command's options; \"fwpack --version\"\n"
        "prints the version.\n"
        "Exit status: 0 done, 1 failed, 2 bad command line.\n";
    return text;
}

// Returns "" for an unknown command, and the caller then decides what to print.
std::string CommandHelp(std::string_view command) {
    const CommandText* c = Find(command);
    if (!c) return "";
    return "usage: fwpack " + std::string(c->usage) + "\n" + std::string(c->summary) + ".\n\n" +
           std::string(c->details);
}

// The fallback lists the commands by hand instead of reading them from kCommands. A new row in the
// table needs a matching entry here.
std::string UsageLine(std::string_view command) {
    const CommandText* c = Find(command);
    if (!c)
        return "usage: fwpack settings|message|advice|build|pack|list|keygen|sign|manifest ... "
               "(fwpack --help)";
    return "usage: fwpack " + std::string(c->usage);
}

}  // namespace fw::fwpack
