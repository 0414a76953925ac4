/*
 * Checks how a command line is read in two stages. TakeLeadingOptions takes --json, --history,
 * --router, --interface, --check and the batch options from before the operation word and returns
 * the rest. ParseCommandLine then reads the TFTP, --confirm, --expect, --backup and
 * --package-images options, followed by the positional words OPERATION ADDRESS PASSWORD ROMID plus
 * the operation's extra words and an optional LOG. A word after the operation word is a positional
 * value even when it looks like an option. A bad positional line resets the fields and logs
 * kReset, while a bad option value fills optionError and leaves CommandLineMode off.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/usage_text.h"
#include "package/settings_record.h"

namespace fw {
namespace {

using Args = std::vector<std::string>;
// The last line logged when a positional line is refused, and also the text of RefusedReason.
const std::string kReset = "Clear all setting by parameter input error.";

// With fewer than four words nothing is logged and ROMID keeps its start value.
TEST(CommandLine, FewerThanFourArgumentsAreIgnored) {
    for (const Args& a : {Args{}, Args{"put"}, Args{"put", "1.2.3.4", "pw"}}) {
        CommandLine c = ParseCommandLine(a);
        EXPECT_FALSE(c.CommandLineMode);
        EXPECT_TRUE(c.log.empty());
        EXPECT_EQ(c.ROMID, "Maudie");
    }
}

// The word "null" leaves a field empty. A put with only the four words presets the address and
// requests the put, with no image.
TEST(CommandLine, PutWithNullsPresetsTheAddressOnly) {
    CommandLine c = ParseCommandLine({"put", "192.0.2.1", "null", "null"});
    EXPECT_TRUE(c.CommandLineMode);
    EXPECT_TRUE(c.PutRequested);
    EXPECT_EQ(c.ipBox, "192.0.2.1");
    EXPECT_EQ(c.passwordBox, "");
    EXPECT_EQ(c.ROMID, "");
    EXPECT_EQ(c.fileBox, "");
    EXPECT_EQ(c.log, (std::vector<std::string>{"Set DstIP = 192.0.2.1 in parameter input",
                                               "Set password = null in parameter input",
                                               "Set ROMID = null in parameter input"}));
}

// The operation word is read in any case. A fifth word is the image, and fileBox gets it with ";"
// appended. A trailing LOG in any case sets LogRequested. SET neither runs nor puts.
TEST(CommandLine, SetWithImageAndLog) {
    CommandLine c = ParseCommandLine({"SET", "null", "secret", "ab12", "/x/fw.bin", "LOG"});
    EXPECT_TRUE(c.CommandLineMode);
    EXPECT_FALSE(c.RunAsked);
    EXPECT_FALSE(c.PutRequested);
    EXPECT_TRUE(c.LogRequested);
    EXPECT_EQ(c.imagePath, "/x/fw.bin");
    EXPECT_EQ(c.fileBox, "/x/fw.bin;");
    EXPECT_EQ(c.ROMID, "ab12");
    EXPECT_EQ(c.log, (std::vector<std::string>{"Set DST IP = null in parameter input",
                                               "Set password = secret in parameter input",
                                               "Set ROMID = ab12 in parameter input"}));
}

// reset is true when the case expects the positional line to be refused.
struct Case {
    Args args;
    bool reset;
    bool logRequested;
    std::string image;
};

// A put takes up to two extra words: an image and/or "log". A word that is neither, a seventh
// word, an unknown operation word, or a get without all three of its extra words is refused.
TEST(CommandLine, PutAndSetArgumentCounts) {
    const Case cases[] = {
        {{"put", "a", "b", "c", "log"}, false, true, ""},
        {{"put", "a", "b", "c", "img"}, false, false, "img"},
        {{"put", "a", "b", "c", "img", "log"}, false, true, "img"},
        {{"put", "a", "b", "c", "img", "other"}, true, false, ""},
        {{"put", "a", "b", "c", "log", "log"}, false, true, ""},
        {{"put", "a", "b", "c", "img", "log", "x"}, true, false, ""},
        {{"fetch", "a", "b", "c"}, true, false, ""},
        {{"get", "a", "b", "c", "0", "16"}, true, false, ""},
    };
    for (const Case& k : cases) {
        CommandLine c = ParseCommandLine(k.args);
        SCOPED_TRACE(testing::PrintToString(k.args));
        // A refused line is recognised by kReset being the last log line.
        EXPECT_EQ(!c.log.empty() && c.log.back() == kReset, k.reset);
        EXPECT_EQ(c.CommandLineMode, !k.reset);
        EXPECT_EQ(c.LogRequested, k.logRequested);
        EXPECT_EQ(c.imagePath, k.image);
        if (k.reset) {
            EXPECT_EQ(c.ipBox, "");
            EXPECT_EQ(c.passwordBox, "");
            EXPECT_EQ(c.fileBox, "");
            EXPECT_EQ(c.ROMID, "Maudie");
            EXPECT_FALSE(c.PutRequested);
            // Four lines: the three Set lines, then the reset line.
            EXPECT_EQ(c.log.size(), 4u) << "the lines logged before the reset stay";
        }
    }
}

// A seven-word get switches to ROM mode and keeps start, length and file as the text given;
// fileBox gets the file with ";".
TEST(CommandLine, GetSetsRomMode) {
    CommandLine c =
        ParseCommandLine({"Get", "192.0.2.1", "pw", "null", "0x0", "0x10000", "rom.bin"});
    EXPECT_TRUE(c.RomMode);
    EXPECT_EQ(c.RomStart, "0x0");
    EXPECT_EQ(c.RomLength, "0x10000");
    EXPECT_EQ(c.FileName, "rom.bin");
    EXPECT_EQ(c.fileBox, "rom.bin;");
}

// Only lowercase "null" empties a field; other spellings are kept as values.
TEST(CommandLine, NullIsCaseSensitive) {
    CommandLine c = ParseCommandLine({"set", "NULL", "Null", "null"});
    EXPECT_EQ(c.ipBox, "NULL");
    EXPECT_EQ(c.passwordBox, "Null");
}

// A get with seven words is a ROM download whatever its numbers say: the
// download reads them and refuses, with its own line, a range that cannot
// be asked for. A refused line here would search the LAN instead.
TEST(CommandLine, GetTakesItsNumbersAndPathAsTheyAre) {
    // Leading zeros make this number wider than any fixed-width integer text, so a parse here
    // would have to overflow or truncate it.
    const std::string longNumber = "0000000000000000004096";
    const Args numbers[] = {{"", "16"},
                            {"4096abc", "16"},
                            {"-1", "1"},
                            {"0x0", "-5"},
                            {"abc", "0"},
                            {longNumber, longNumber},
                            {"0x1000", "0xFFFFFFFF"}};
    const std::string path = "/home/user/Downloads/router-rom.bin";
    const std::string deep = "/tmp/" + std::string(200, 'd') + "/rom.bin";
    for (const std::string& p : {path, deep}) {
        for (const Args& n : numbers) {
            CommandLine c =
                ParseCommandLine({"get", "192.168.1.1", "admin", "null", n[0], n[1], p});
            SCOPED_TRACE(n[0] + " " + n[1] + " " + p);
            EXPECT_TRUE(c.RomMode);
            EXPECT_TRUE(c.CommandLineMode);
            EXPECT_EQ(c.ipBox, "192.168.1.1");
            EXPECT_EQ(c.RomStart, n[0]);
            EXPECT_EQ(c.RomLength, n[1]);
            EXPECT_EQ(c.FileName, p);
            EXPECT_EQ(c.fileBox, p + ";");
            // Only the three Set lines: the line is never refused, whatever the numbers are.
            EXPECT_EQ(c.log.size(), 3u) << c.log.back();
        }
    }
}

// DecodeSettings sets each field only when the buffer wholly covers it, so a cut record keeps the
// start values of the rest.
TEST(SettingsRecordDecode, ShortFileKeepsTheStartValuesOfFieldsItDoesNotCover) {
    SettingsRecord full;
    full.DstIP = "192.0.2.9";
    full.Operation = kOperationPut;
    full.Flags = 0x19;
    full.Title = "My title";
    full.TimeOutValue = -5;
    full.MethodOrder = 2;
    std::vector<uint8_t> bytes;
    // EncodeSettings gives an empty string when the record fits.
    ASSERT_EQ(EncodeSettings(full, bytes), "");
    SettingsRecord back = DecodeSettings(bytes);
    EXPECT_EQ(back.TimeOutValue, -5);
    EXPECT_EQ(back.Title, "My title");

    // The first 120 bytes cover DstIP and Flags, but not all of the field that starts at offset
    // 118, so ProbeIP[0] and every later field keep their start values.
    SettingsRecord cut = DecodeSettings(Bytes(bytes.data(), 120));
    EXPECT_EQ(cut.DstIP, "192.0.2.9");
    EXPECT_EQ(cut.Flags, 0x19);
    EXPECT_EQ(cut.ProbeIP[0], "default") << "field at 118 is not wholly covered";
    EXPECT_EQ(cut.Title, "default");
    EXPECT_EQ(cut.MethodOrder, 0);

    // A field without a zero byte ends at its width.
    std::vector<uint8_t> raw(224, 'x');
    // 224 bytes of 'x' with no zero byte: DstIP fills its whole 18-byte width.
    EXPECT_EQ(DecodeSettings(raw).DstIP, std::string(18, 'x'));
}

// --help and --version are taken only as the one argument: every line the
// positional grammar reads (four words or more) keeps its meaning.
TEST(CommandLine, HelpAndVersionOnlyAlone) {
    // The match is exact and case-sensitive, and only a lone argument counts, so two info words or
    // a positional line give None.
    const struct {
        Args args;
        InfoRequest want;
    } cases[] = {
        {{"--help"}, InfoRequest::Help},
        {{"-h"}, InfoRequest::Help},
        {{"--version"}, InfoRequest::Version},
        {{"-V"}, InfoRequest::Version},
        {{}, InfoRequest::None},
        {{"-v"}, InfoRequest::None},
        {{"--HELP"}, InfoRequest::None},
        {{"--help", "--version"}, InfoRequest::None},
        {{"put", "--help", "null", "null"}, InfoRequest::None},
        {{"set", "192.168.1.1", "-V", "null"}, InfoRequest::None},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(ParseInfoRequest(c.args), c.want) << line;
    }
    // After the operation word, --help is just the address.
    EXPECT_EQ(ParseCommandLine({"put", "--help", "null", "null"}).ipBox, "--help");
}

// Options of ours are taken only before the operation word; what follows
// is the positional line, as without them.
TEST(CommandLine, LeadingOptionsComeBeforeTheOperationWord) {
    // --json, --history, --check and --router with its value are removed from rest. Options that
    // belong to the run's parser stay in rest along with their value words, so the taker must know
    // how many words each one takes to find the operation word.
    const struct {
        Args args;
        bool json, history;
        std::string router, problem;
        Args rest;
    } cases[] = {
        {{"--json", "put", "1.2.3.4", "pw", "null"},
         true,
         false,
         "",
         "",
         {"put", "1.2.3.4", "pw", "null"}},
        {{"--json"}, true, false, "", "", {}},
        {{"--history", "--json", "--router", "1.2.3.4"}, true, true, "1.2.3.4", "", {}},
        {{"--router", "1.2.3.4", "--history"}, false, true, "1.2.3.4", "", {}},
        {{"--history", "--router"}, false, true, "", "--router needs a value", {}},
        {{"put", "--json", "null", "null"},
         false,
         false,
         "",
         "",
         {"put", "--json", "null", "null"}},
        {{"--JSON", "get"}, false, false, "", "", {"--JSON", "get"}},
        {{"--json", "--help"}, true, false, "", "", {"--help"}},
        // The TFTP options may come before ours, and stay for the run's parser.
        {{"--tftp-retries", "5", "--json", "--tftp-tsize", "--history", "put", "a"},
         true,
         true,
         "",
         "",
         {"--tftp-retries", "5", "--tftp-tsize", "put", "a"}},
        {{"--tftp-timeout=100", "--json"}, true, false, "", "", {"--tftp-timeout=100"}},
        {{"--confirm=60", "--json", "--expect", "v2", "--check", "put", "a"},
         true,
         false,
         "",
         "",
         {"--confirm=60", "--expect", "v2", "put", "a"}},
        {{"--backup", "b.rom", "0", "4096", "--json", "put", "a"},
         true,
         false,
         "",
         "",
         {"--backup", "b.rom", "0", "4096", "put", "a"}},
        {{"--package-images", "--json", "put", "a"},
         true,
         false,
         "",
         "",
         {"--package-images", "put", "a"}},
        // A bad value is the run's parser's to refuse.
        {{"--tftp-retries", "x", "--json"}, true, false, "", "", {"--tftp-retries", "x"}},
    };
    // rest is compared only when there is no problem, because a refused line's rest is not
    // checked.
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const LeadingOptions o = TakeLeadingOptions(c.args);
        EXPECT_EQ(o.json, c.json) << line;
        EXPECT_EQ(o.history, c.history) << line;
        EXPECT_EQ(o.router, c.router) << line;
        EXPECT_EQ(o.problem, c.problem) << line;
        if (c.problem.empty()) {
            EXPECT_EQ(o.rest, c.rest) << line;
        }
    }
}

// --interface takes a name, as the next word or after "="; it may stand
// among the TFTP options, which stay for the window's command line.
TEST(CommandLine, InterfaceOptionTakesAName) {
    // An empty name is refused both after "=" and as the next word, but a missing next word gives
    // its own message.
    const struct {
        Args args;
        std::string interface, problem;
        Args rest;
    } cases[] = {
        {{"--interface", "lab0", "put", "a", "b", "c"}, "lab0", "", {"put", "a", "b", "c"}},
        {{"--interface=eth1"}, "eth1", "", {}},
        {{"--tftp-retries", "3", "--interface", "eth1", "--json", "--tftp-tsize", "put", "a", "b",
          "c"},
         "eth1",
         "",
         {"--tftp-retries", "3", "--tftp-tsize", "put", "a", "b", "c"}},
        {{"--interface"}, "", "--interface needs a value", {}},
        {{"--interface="}, "", "--interface needs the name of a network interface", {}},
        {{"--interface", "", "put"}, "", "--interface needs the name of a network interface", {}},
        // After the operation word it is a word of the line.
        {{"put", "--interface", "lab0", "null"}, "", "", {"put", "--interface", "lab0", "null"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        const LeadingOptions o = TakeLeadingOptions(c.args);
        EXPECT_EQ(o.problem, c.problem) << line;
        // A refused option leaves interface and rest unchecked.
        if (!c.problem.empty()) continue;
        EXPECT_EQ(o.interface, c.interface) << line;
        EXPECT_EQ(o.rest, c.rest) << line;
    }
    // The TFTP options left in the rest are read as before.
    const LeadingOptions mixed = TakeLeadingOptions({"--tftp-retries", "3", "--interface", "eth1",
                                                     "--json", "put", "192.0.2.1", "null", "null"});
    // The rest still carries --tftp-retries, so ParseCommandLine reads it and the put line after
    // it.
    EXPECT_TRUE(mixed.json);
    const CommandLine c = ParseCommandLine(mixed.rest);
    EXPECT_EQ(c.tftp.retries, 3);
    EXPECT_TRUE(c.PutRequested);
    EXPECT_EQ(c.ipBox, "192.0.2.1");
}

// --check is one of ours: before the operation word only, in any order with
// the others; the TFTP options may follow it.
TEST(CommandLine, CheckComesBeforeTheOperationWord) {
    // --check is removed while the TFTP option and its value stay in rest for ParseCommandLine.
    const LeadingOptions both = TakeLeadingOptions(
        {"--check", "--json", "--tftp-retries", "3", "put", "1.2.3.4", "pw", "null"});
    EXPECT_TRUE(both.check);
    EXPECT_TRUE(both.json);
    EXPECT_EQ(both.rest, (Args{"--tftp-retries", "3", "put", "1.2.3.4", "pw", "null"}));
    EXPECT_EQ(ParseCommandLine(both.rest).tftp.retries, 3);
    // After put, --check is the address word, so nothing is taken and all four words stay.
    const LeadingOptions late = TakeLeadingOptions({"put", "--check", "pw", "null"});
    EXPECT_FALSE(late.check);
    EXPECT_EQ(late.rest.size(), 4u);
}

// A refused line says why, for the result's reason.
TEST(CommandLine, RefusedLineKeepsItsReason) {
    EXPECT_FALSE(ParseCommandLine({"put", "1.2.3.4", "pw", "null"}).Refused);
    // A range that cannot be asked for is the download's to refuse, not the line's.
    EXPECT_FALSE(ParseCommandLine({"get", "1.2.3.4", "pw", "null", "0", "-5", "f"}).Refused);
    // An unknown operation word refuses the line, and the reason is the reset text.
    const CommandLine word = ParseCommandLine({"push", "1.2.3.4", "pw", "null"});
    EXPECT_TRUE(word.Refused);
    EXPECT_EQ(word.RefusedReason, "Clear all setting by parameter input error.");
}

TEST(CommandLine, TftpOptionsComeBeforeTheOperationWord) {
    const CommandLine c = ParseCommandLine(
        {"--tftp-retries", "5", "--tftp-timeout=100", "--tftp-blksize", "1428", "--tftp-windowsize",
         "8", "--tftp-tsize", "put", "192.0.2.1", "null", "null", "/x/fw.bin"});
    // No error: every value is in range.
    EXPECT_TRUE(c.optionError.empty());
    EXPECT_EQ(c.tftp.retries, 5);
    EXPECT_EQ(c.tftp.timeoutMs, 100);
    EXPECT_EQ(c.tftp.blockSize, 1428);
    EXPECT_EQ(c.tftp.windowSize, 8);
    EXPECT_TRUE(c.tftp.transferSize);
    // The words after them are read exactly as without them.
    const CommandLine plain = ParseCommandLine({"put", "192.0.2.1", "null", "null", "/x/fw.bin"});
    EXPECT_TRUE(c.PutRequested);
    EXPECT_EQ(c.ipBox, plain.ipBox);
    EXPECT_EQ(c.imagePath, plain.imagePath);
    // The same log as the plain line shows that the options did not shift the positional words.
    EXPECT_EQ(c.log, plain.log);
    // tftp.any() is false when no TFTP option was given.
    EXPECT_FALSE(plain.tftp.any());

    // Options alone: no command line, the options kept for a run of the window.
    const CommandLine alone = ParseCommandLine({"--tftp-retries", "2", "put", "a", "b"});
    EXPECT_FALSE(alone.CommandLineMode);
    EXPECT_EQ(alone.tftp.retries, 2);
    // A refused line keeps them too; after the operation word they are words.
    const CommandLine refused =
        ParseCommandLine({"--tftp-tsize", "put", "a", "b", "c", "d", "e", "f"});
    EXPECT_EQ(refused.log.back(), kReset);
    EXPECT_TRUE(refused.tftp.transferSize);
    EXPECT_EQ(ParseCommandLine({"put", "--tftp-tsize", "b", "c"}).ipBox, "--tftp-tsize");
}

// Ranges are inclusive: retries 0-100, timeout 1-60000 ms, blksize 8-65464, windowsize 1-65535.
// The message repeats the value as given, in either form.
TEST(CommandLine, TftpOptionValuesOutOfRangeAreRefused) {
    const std::pair<Args, std::string> cases[] = {
        {{"--tftp-retries"}, "--tftp-retries needs a value"},
        {{"--tftp-retries", "x", "put", "a", "b", "c"},
         "--tftp-retries x: not a number from 0 to 100"},
        {{"--tftp-timeout", "0"}, "--tftp-timeout 0: not a number from 1 to 60000"},
        {{"--tftp-blksize", "7"}, "--tftp-blksize 7: not a number from 8 to 65464"},
        {{"--tftp-blksize=65465"}, "--tftp-blksize 65465: not a number from 8 to 65464"},
        {{"--tftp-windowsize", "65536"}, "--tftp-windowsize 65536: not a number from 1 to 65535"},
        {{"--tftp-windowsize", "-1"}, "--tftp-windowsize -1: not a number from 1 to 65535"},
    };
    for (const auto& [args, error] : cases) {
        const CommandLine c = ParseCommandLine(args);
        EXPECT_EQ(c.optionError, error);
        EXPECT_FALSE(c.CommandLineMode);
    }
    // Both lower bounds are accepted: blksize 8 and retries 0.
    EXPECT_EQ(ParseCommandLine({"--tftp-blksize", "8"}).tftp.blockSize, 8);
    EXPECT_EQ(ParseCommandLine({"--tftp-retries", "0"}).tftp.retries, 0);
}

// A bare --confirm waits 300 seconds, and --expect alone also turns the wait on at 300.
// --confirm=N takes whole seconds from 1 to 86400, so an empty value or a unit suffix is refused.
// --expect refuses an empty or missing text.
TEST(CommandLine, ConfirmAndExpectComeBeforeTheOperationWord) {
    const struct {
        Args args;
        int seconds;
        std::string expect;
        std::string error;
    } cases[] = {
        {{"put", "a", "b", "c"}, 0, "", ""},
        {{"--confirm", "put", "a", "b", "c"}, 300, "", ""},
        {{"--confirm=30", "put", "a", "b", "c"}, 30, "", ""},
        {{"--expect", "v2.0", "put", "a", "b", "c"}, 300, "v2.0", ""},
        {{"--confirm=30", "--expect", "2.0 beta", "put", "a", "b", "c"}, 30, "2.0 beta", ""},
        {{"--expect", "2.0", "--confirm=9", "--tftp-tsize", "put", "a", "b", "c"}, 9, "2.0", ""},
        {{"--confirm=0", "put", "a", "b", "c"},
         0,
         "",
         "--confirm=0: not a number of seconds from 1 to 86400"},
        {{"--confirm=86401"}, 0, "", "--confirm=86401: not a number of seconds from 1 to 86400"},
        {{"--confirm=", "put"}, 0, "", "--confirm=: not a number of seconds from 1 to 86400"},
        {{"--confirm=5s", "put"}, 0, "", "--confirm=5s: not a number of seconds from 1 to 86400"},
        {{"--expect"}, 0, "", "--expect needs a text"},
        {{"--expect", "", "put", "a", "b", "c"}, 0, "", "--expect needs a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.optionError, c.error);
        if (!c.error.empty()) {
            EXPECT_FALSE(line.CommandLineMode);
            continue;
        }
        EXPECT_EQ(line.confirm.seconds, c.seconds);
        EXPECT_EQ(line.confirm.expect, c.expect);
        EXPECT_TRUE(line.PutRequested);
        EXPECT_EQ(line.ipBox, "a");
    }
    // Index of the operation word: --expect and --tftp-retries each take one value, so "put" sits
    // at 5.
    EXPECT_EQ(PositionalStart({"--confirm=30", "--expect", "2.0", "--tftp-retries", "3", "put"}),
              5u);
    // 0 when the first word is already the operation.
    EXPECT_EQ(PositionalStart({"put", "--confirm"}), 0u);
    // After the operation word it is a positional word like any other.
    EXPECT_EQ(ParseCommandLine({"put", "--confirm", "b", "c"}).ipBox, "--confirm");
    // A refused positional line keeps what the options asked.
    const CommandLine refused =
        ParseCommandLine({"--confirm=7", "put", "a", "b", "c", "d", "e", "f"});
    // The options' values outlive the refused positional line.
    EXPECT_TRUE(refused.Refused);
    EXPECT_EQ(refused.confirm.seconds, 7);
}

// --backup takes three words; the run's parser keeps them as given (the
// ROM numbers are read by the backup itself) and refuses a short option.
TEST(CommandLine, BackupTakesFileStartAndLength) {
    // The three words are kept as text; the backup itself reads the ROM numbers.
    const CommandLine c =
        ParseCommandLine({"--backup", "b.rom", "0x0", "0x10000", "put", "1.2.3.4", "pw", "null"});
    EXPECT_TRUE(c.optionError.empty()) << c.optionError;
    EXPECT_EQ(c.backup.file, "b.rom");
    EXPECT_EQ(c.backup.start, "0x0");
    EXPECT_EQ(c.backup.length, "0x10000");
    EXPECT_TRUE(c.PutRequested);
    // Fewer than three words after --backup is refused.
    EXPECT_EQ(ParseCommandLine({"--backup", "b.rom", "0"}).optionError,
              "--backup needs FILE START LENGTH");
    // asked() is false when --backup was not given.
    EXPECT_FALSE(ParseCommandLine({"put", "1.2.3.4", "pw", "null"}).backup.asked());
}

// --package-images changes nothing of the positional line itself: the
// four-word put stays a put without an image, and survives a reset.
TEST(CommandLine, PackageImagesLeavesThePositionalLineAsItIs) {
    // The four-word put keeps its empty ROMID and has no image.
    const CommandLine c = ParseCommandLine({"--package-images", "put", "1.2.3.4", "pw", "null"});
    EXPECT_TRUE(c.packageImages);
    EXPECT_TRUE(c.PutRequested);
    EXPECT_TRUE(c.imagePath.empty());
    EXPECT_EQ(c.ROMID, "");
    const CommandLine refused =
        ParseCommandLine({"--package-images", "put", "1.2.3.4", "pw", "null", "i", "x"});
    EXPECT_TRUE(refused.Refused);
    EXPECT_TRUE(refused.packageImages);
    EXPECT_FALSE(ParseCommandLine({"put", "1.2.3.4", "pw", "null"}).packageImages);
    // Neither option takes a value, so the operation word is at index 2.
    EXPECT_EQ(PositionalStart({"--package-images", "--tftp-tsize", "put"}), 2u);
}

}  // namespace
}  // namespace fw
