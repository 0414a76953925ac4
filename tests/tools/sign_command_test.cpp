// fwpack keygen, build --sign, sign, manifest and list --trusted-key: what
// they write is what the program checks and what minisign reads.
#include <cstdlib>

#include "package/integrity.h"
#include "tests/tools/fwpack_test_support.h"
#include "tools/fwpack/found_package.h"

namespace fw::fwpack::test {
namespace {

// Exercises the fwpack signing commands on a package built from a 3000-byte program and two
// records, a.bin (5000 bytes) and b.bin (700 bytes). SetUp writes those inputs and makes the key
// pair k.pub and k.sec with keygen; Build, List and Minisign are helpers shared by the tests, and
// each test builds into the file out. A signed build carries two more records after the added
// ones, the manifest and the signature, and list --trusted-key checks both against the record
// data. The last test runs the minisign tool in both directions and is skipped when it cannot be
// found.
class fwpack_signing : public TempFolder {
  protected:
    void SetUp() override {
        TempFolder::SetUp();
        WriteFile(At("program"), Pattern(3000, 1));
        WriteFile(At("a.bin"), Pattern(5000, 2));
        WriteFile(At("b.bin"), Pattern(700, 3));
        ASSERT_EQ(RunFwpack({"keygen", "-p", At("k.pub"), "-s", At("k.sec")}).status, kExitOk);
    }
    // With --no-strip the tests expect the first 3000 bytes of out to equal the program file.
    RunResult Build(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"build",       "--exe",
                                      At("program"), "--no-strip",
                                      "-o",          At("out"),
                                      "--add",       "0x080D:a.bin:" + At("a.bin"),
                                      "--add",       "0x080E:b.bin:" + At("b.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunFwpack(args);
    }
    RunResult List(const std::string& file = "out") {
        return RunFwpack({"list", "--trusted-key", At("k.pub"), At(file)});
    }
    // Looks minisign up with the shell's command -v; a zero exit status means it was found.
    static bool Minisign() { return std::system("command -v minisign >/dev/null") == 0; }
};

TEST_F(fwpack_signing, SignedBuildListsGoodAndKeepsTheProgramPart) {
    ASSERT_EQ(Build({"--sign", At("k.sec")}).status, kExitOk);
    const auto out = ReadFile(At("out"));
    const auto program = Pattern(3000, 1);
    ASSERT_TRUE(std::equal(program.begin(), program.end(), out.begin()));
    const FoundPackage found = FindPackage(out);
    ASSERT_EQ(found.damage, "");
    // The two added records, then the manifest at index 2 and the signature at index 3.
    ASSERT_EQ(found.records.size(), 4u);
    EXPECT_EQ(found.records[2].header.attribute, ATTR_MANIFEST);
    EXPECT_EQ(found.records[3].header.attribute, ATTR_SIGNATURE);

    const RunResult list = List();
    EXPECT_EQ(list.status, kExitOk) << list.err;
    // The listing shows a SHA-256 per record; a.bin's must be the hash of its pattern bytes.
    EXPECT_NE(list.out.find("    SHA-256 " + Sha256Hex(Bytes(Pattern(5000, 2))) + "\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("manifest: every record matches\n"), std::string::npos);
    PublicKey pub;
    std::ifstream in(At("k.pub"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // ParsePublicKey returns an empty string on success; the key ID it reads from k.pub must be
    // the one the listing names.
    ASSERT_EQ(ParsePublicKey(text, pub), "");
    EXPECT_NE(list.out.find("signature: key ID " + KeyIdText(pub.id) + ", signature good\n"),
              std::string::npos)
        << list.out;
}

TEST_F(fwpack_signing, ListRefusesAChangedRecordOrAnotherKey) {
    ASSERT_EQ(Build({"--sign", At("k.sec")}).status, kExitOk);
    auto bytes = ReadFile(At("out"));
    // 3000 program bytes plus the 38-byte header of a.bin, the first record, puts offset 3138 100
    // bytes into a.bin's data.
    bytes[3000 + 38 + 100] ^= 1;  // inside a.bin
    WriteFile(At("flipped"), bytes);
    RunResult list = List("flipped");
    EXPECT_EQ(list.status, kExitFailure);
    EXPECT_NE(list.err.find("record a.bin has SHA-256"), std::string::npos) << list.err;

    ASSERT_EQ(RunFwpack({"keygen", "-p", At("o.pub"), "-s", At("o.sec")}).status, kExitOk);
    // The intact package checked against a key it was not signed with must fail as untrusted, not
    // as a hash mismatch.
    list = RunFwpack({"list", "--trusted-key", At("o.pub"), At("out")});
    EXPECT_EQ(list.status, kExitFailure);
    EXPECT_NE(list.err.find("which is not trusted"), std::string::npos) << list.err;
}

TEST_F(fwpack_signing, SignReplacesTheSealOfAnUnsignedPackage) {
    ASSERT_EQ(Build({}).status, kExitOk);
    // An unsigned build lists as "signature: none".
    EXPECT_NE(List().out.find("signature: none\n"), std::string::npos);
    // With -o the signed copy goes to a new file; without it, as in the second sign below, sign
    // rewrites its input.
    ASSERT_EQ(RunFwpack({"sign", At("out"), At("k.sec"), "-o", At("signed")}).status, kExitOk);
    EXPECT_EQ(List("signed").status, kExitOk);
    // Signing again replaces the records rather than adding more.
    ASSERT_EQ(RunFwpack({"sign", At("signed"), At("k.sec")}).status, kExitOk);
    EXPECT_EQ(FindPackage(ReadFile(At("signed"))).records.size(), 4u);
    EXPECT_EQ(List("signed").status, kExitOk);
}

TEST_F(fwpack_signing, MinisignVerifiesOursAndSignsForUs) {
    if (!Minisign()) GTEST_SKIP() << "minisign is not installed (scripts/ensure-deps.sh --tests)";
    ASSERT_EQ(Build({"--sign", At("k.sec")}).status, kExitOk);
    // minisign -V must accept m with k.pub, so what fwpack signed also verifies under minisign.
    ASSERT_EQ(RunFwpack({"manifest", At("out"), "-o", At("m")}).status, kExitOk);
    const std::string verify = "minisign -q -V -p " + At("k.pub") + " -m " + At("m");
    EXPECT_EQ(std::system(verify.c_str()), 0);

    // A package sealed by minisign itself.
    ASSERT_EQ(Build({"--manifest"}).status, kExitOk);
    // Writes the manifest of the unsigned package to um so that minisign can sign it.
    ASSERT_EQ(RunFwpack({"manifest", At("out"), "-o", At("um")}).status, kExitOk);
    // -W makes a key with no password so the command runs unattended, and the signature goes to
    // um.minisig.
    const std::string make = "minisign -G -W -p " + At("m.pub") + " -s " + At("m.sec") +
                             " >/dev/null && minisign -S -s " + At("m.sec") + " -m " + At("um") +
                             " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // sign --minisig takes that detached signature in place of a secret key.
    ASSERT_EQ(RunFwpack({"sign", At("out"), "--minisig", At("um.minisig")}).status, kExitOk);
    const RunResult list = RunFwpack({"list", "--trusted-key", At("m.pub"), At("out")});
    EXPECT_EQ(list.status, kExitOk) << list.err;
    EXPECT_NE(list.out.find(", signature good\n"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace fw::fwpack::test
