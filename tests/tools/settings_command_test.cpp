// `fwpack settings`: every option lands in its field of the 224-byte record,
// and a value that does not fit is refused without writing anything.
#include "package/settings_record.h"
#include "tests/tools/fwpack_test_support.h"

namespace fw::fwpack::test {
namespace {

// Runs `fwpack settings -o FILE` with lists of options, decodes the bytes it writes and compares
// every field with the record each case expects. RoundTrips builds the cases, each pairing its
// arguments with the record they should produce, and EveryFieldSurvivesTheRoundTrip runs each one
// into its own output file. Chars makes fill strings whose lengths sit exactly at a field's limit
// here and one past it in the refusal test, so the two tests together pin each limit. The refusal
// tests also check the exit status, the start of the error text, and that the folder holds nothing
// new afterwards.
std::string Chars(size_t n, char c) {
    return std::string(n, c);
}

// Compares field by field rather than as a whole so that a failure names the field; the ProbeIP
// loop tags each mismatch with its 1-based option number, so index 1 reports as ProbeIP2.
void ExpectSameRecord(const SettingsRecord& got, const SettingsRecord& want) {
    EXPECT_EQ(got.DstIP, want.DstIP);
    EXPECT_EQ(got.PassWd, want.PassWd);
    EXPECT_EQ(got.Operation, want.Operation);
    EXPECT_EQ(got.FileName, want.FileName);
    EXPECT_EQ(got.RomStart, want.RomStart);
    EXPECT_EQ(got.RomLength, want.RomLength);
    EXPECT_EQ(got.ROMID, want.ROMID);
    EXPECT_EQ(got.Flags, want.Flags);
    for (size_t i = 0; i < want.ProbeIP.size(); ++i)
        EXPECT_EQ(got.ProbeIP[i], want.ProbeIP[i]) << "ProbeIP" << i + 1;
    EXPECT_EQ(got.Title, want.Title);
    EXPECT_EQ(got.TimeOutValue, want.TimeOutValue);
    EXPECT_EQ(got.MethodOrder, want.MethodOrder);
}

// One settings invocation: what names the case in traces and in its output file name, and want is
// the record the written bytes must decode to.
struct RoundTrip {
    const char* what;
    std::vector<std::string> args;  // after "settings -o FILE"
    SettingsRecord want;
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> cases;

    // With no options at all, the written record must decode to a default-constructed
    // SettingsRecord.
    cases.push_back({"defaults", {}, SettingsRecord{}});

    // Every text at the longest its field holds (an address at its longest).
    SettingsRecord put;
    put.Operation = kOperationPut;
    put.DstIP = "255.255.255.255";
    // 17, 63, 15 and 31 characters are accepted here; the refusal test passes 18, 64, 16 and 32
    // for the same fields and expects a refusal.
    put.PassWd = Chars(17, 'p');
    put.FileName = Chars(63, 'f');
    put.ROMID = Chars(15, 'r');
    // Given on the command line as "0x7f", so this case also checks that a hex value is read.
    put.Flags = 0x7F;
    // "default" and an empty string are accepted for the probe addresses only; the IPv4 test
    // expects both to be refused for --dst-ip.
    put.ProbeIP = {"192.168.100.254", "default", "", "10.0.0.1"};
    put.Title = Chars(31, 't');
    // 127 here and -128 in the get case are the two ends of a signed byte.
    put.TimeOutValue = 127;
    put.MethodOrder = 3;
    cases.push_back({"put",
                     {"--operation",    "put",
                      "--dst-ip",       put.DstIP,
                      "--password",     put.PassWd,
                      "--file-name",    put.FileName,
                      "--romid",        put.ROMID,
                      "--flags",        "0x7f",
                      "--probe-ip1",    put.ProbeIP[0],
                      "--probe-ip2",    put.ProbeIP[1],
                      "--probe-ip3",    put.ProbeIP[2],
                      "--probe-ip4",    put.ProbeIP[3],
                      "--title",        put.Title,
                      "--timeout",      "127",
                      "--method-order", "3"},
                     put});

    SettingsRecord set;
    set.Operation = kOperationSet;
    set.DstIP = "192.168.1.254";
    // 63 characters with a different last letter, so a write that drops or shifts the final
    // character fails the compare.
    set.FileName = Chars(62, 'x') + "z";
    set.Flags = 0;
    set.TimeOutValue = -1;
    // Uses the --opt=value form and an upper-case operation name, and both must give the same
    // record as the split lower-case form.
    cases.push_back({"set",
                     {"--operation=SET", "--dst-ip", set.DstIP, "--file-name=" + set.FileName,
                      "--flags", "0", "--timeout", "-1"},
                     set});

    // Get splits the file field: 31 + 15 + 15 characters.
    SettingsRecord get;
    get.Operation = kOperationGet;
    get.FileName = Chars(31, 'g');
    // Each is 15 characters, the most get accepts (16 is refused below); the 0x prefix and the
    // leading zeros come back as the same text.
    get.RomStart = "0x0000000000001";
    get.RomLength = "000000000065536";
    get.TimeOutValue = -128;
    // Given as "0x2", so the method order takes hex as well.
    get.MethodOrder = 2;
    cases.push_back(
        {"get",
         {"--operation", "get", "--file-name", get.FileName, "--rom-start", get.RomStart,
          "--rom-length", get.RomLength, "--timeout", "-128", "--method-order", "0x2"},
         get});

    SettingsRecord numeric;
    numeric.Operation = 9;  // kept as given; the program is the one to refuse it
    numeric.TimeOutValue = -100;
    cases.push_back({"numeric operation", {"--operation", "9", "--timeout", "-100"}, numeric});
    return cases;
}

class fwpack_settings : public TempFolder {};

TEST_F(fwpack_settings, EveryFieldSurvivesTheRoundTrip) {
    for (const RoundTrip& c : RoundTrips()) {
        SCOPED_TRACE(c.what);
        // One output file per case, so a case cannot pass on bytes an earlier case left behind.
        const std::string out = At(std::string(c.what) + ".cfg");
        std::vector<std::string> args{"settings", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunFwpack(args);
        ASSERT_EQ(r.status, kExitOk) << r.err;
        const std::vector<uint8_t> bytes = ReadFile(out);
        // The record has this fixed size whatever options were given, including none.
        ASSERT_EQ(bytes.size(), kSettingsRecordSize);
        // Decoded over a base that differs in every field, so a field the
        // file did not set cannot pass by keeping the default.
        SettingsRecord base;
        base.DstIP = base.PassWd = base.FileName = "?";
        // Outside get those bytes are the file name's, and not read as these.
        if (c.want.Operation == kOperationGet) base.RomStart = base.RomLength = "?";
        base.ROMID = base.Title = "?";
        base.ProbeIP = {"?", "?", "?", "?"};
        // 0xEE and 99 are values no case sets, so a field the decoder skipped would show as a
        // mismatch.
        base.Operation = base.Flags = base.MethodOrder = 0xEE;
        base.TimeOutValue = 99;
        ExpectSameRecord(DecodeSettings(bytes, base), c.want);
    }
}

// Each case is one character over a field's limit; the file name is refused at 64 under put but
// already at 32 under get, so each case names its operation.
TEST_F(fwpack_settings, TooLongFieldIsRefusedAndNothingWritten) {
    const struct {
        std::vector<std::string> args;
        const char* field;
    } cases[] = {
        {{"--password", Chars(18, 'p')}, "PassWd"},
        {{"--operation", "put", "--file-name", Chars(64, 'f')}, "FileName"},
        {{"--operation", "get", "--file-name", Chars(32, 'g')}, "FileName"},
        {{"--operation", "get", "--rom-start", "0x" + Chars(14, '0')}, "RomStart"},
        {{"--operation", "get", "--rom-length", Chars(16, '0')}, "RomLength"},
        {{"--romid", Chars(16, 'r')}, "ROMID"},
        {{"--title", Chars(32, 't')}, "Title"},
    };
    // An existing record must survive a refused rewrite.
    const std::vector<uint8_t> before = Pattern(kSettingsRecordSize, 3);
    WriteFile(At("control.cfg"), before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::string> args{"settings", "-o", At("control.cfg")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = RunFwpack(args);
        // A value that is too long exits with kExitFailure, while a malformed address in the next
        // test exits with kExitUsage.
        EXPECT_EQ(r.status, kExitFailure);
        // rfind from position 0 is a prefix test: it returns 0 only when the error starts with
        // "fwpack: <field> longer than".
        EXPECT_EQ(r.err.rfind(std::string("fwpack: ") + c.field + " longer than", 0), 0u) << r.err;
        EXPECT_EQ(ReadFile(At("control.cfg")), before);
        // Only control.cfg may remain, so a refused run must not leave a partial or temporary file
        // beside it.
        EXPECT_EQ(Entries(), std::vector<std::string>{"control.cfg"});
    }
}

TEST_F(fwpack_settings, AnAddressThatIsNotIpv4IsRefused) {
    // Covers an octet over 255, three and five parts, IPv6 forms, a host name, leading and
    // trailing spaces, a hex octet, empty, "default" and an 18-character run of digits.
    const std::vector<std::string> bad = {
        "192.168.1.999", "192.168.1", "192.168.1.1.1", "::1", "fe80::1", "router.lan",
        " 192.168.1.1",  "1.2.3.4 ",  "0x7f.0.0.1",    "",    "default", Chars(18, '1')};
    // --probe-ip2 is the only probe option tried here.
    for (const char* option : {"--dst-ip", "--probe-ip2"}) {
        for (const std::string& value : bad) {
            // The probe addresses take "default" and "" (not probed) too.
            if (std::string(option) != "--dst-ip" && (value.empty() || value == "default"))
                continue;
            SCOPED_TRACE(std::string(option) + " \"" + value + "\"");
            RunResult r = RunFwpack({"settings", "-o", At("control.cfg"), option, value});
            EXPECT_EQ(r.status, kExitUsage);
            EXPECT_NE(r.err.find("is not an IPv4 address"), std::string::npos) << r.err;
            // The folder stays empty, so a refused address creates no output file at all.
            EXPECT_TRUE(Entries().empty());
        }
    }
}

}  // namespace
}  // namespace fw::fwpack::test
