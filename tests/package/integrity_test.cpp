// Digests, the manifest and minisign signatures of a package.
#include "package/integrity.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fw {
namespace {

// Reinterprets the string's characters as unsigned bytes of the same length, with no terminator
// added, so text literals can be hashed, signed and built into entries.
Bytes B(const std::string& s) {
    return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Builds the facts a reader would record for one package record: its name, attribute, length as
// data.size(), and SHA-256 hex of the data. The last field stays empty, so payload records carry
// only their digest and never their bytes.
RecordFacts Facts(const std::string& name, uint16_t attribute, const std::string& data) {
    return {name, attribute, data.size(), Sha256Hex(B(data)), ""};
}

// A key pair plus records in a fixed order: 0 control.cfg, 1 a.bin, 2 b.bin, 3 the manifest, 4 its
// signature. The tampering cases index into exactly these positions.
struct Signed {
    PublicKey pub;
    SecretKey sec;
    std::vector<RecordFacts> records;
};

// Two images and a settings record, their manifest, and its signature.
Signed MakeSigned() {
    Signed s;
    GenerateKeyPair(s.pub, s.sec);
    s.records = {Facts("control.cfg", 0x1000, std::string(224, 'c')),
                 Facts("a.bin", 0x080D, "image a"), Facts("b.bin", 0x080E, "image b")};
    // The manifest is built from the three payload records only, before the manifest and signature
    // records are appended, so it never lists itself or the signature.
    const std::string manifest = FormatManifest(ManifestFor(s.records));
    s.records.push_back(
        {kManifestRecordName, ATTR_MANIFEST, manifest.size(), Sha256Hex(B(manifest)), manifest});
    // The third argument is the trusted comment, whose fields are tab-separated. It ends up
    // covered by the signature as well.
    const std::string sig = SignMessage(s.sec, B(manifest), "timestamp:1\tfile:package.manifest");
    s.records.push_back({kSignatureRecordName, ATTR_SIGNATURE, sig.size(), Sha256Hex(B(sig)), sig});
    return s;
}

TEST(Sha256, KnownValues) {
    EXPECT_EQ(Sha256Hex(B("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The process id in the name keeps concurrent test runs from writing the same temporary file.
    const std::string path = testing::TempDir() + "sha_" + std::to_string(getpid());
    // The temporary stream is flushed and closed at the end of this statement, so the file holds
    // all three bytes before it is hashed.
    std::ofstream(path, std::ios::binary) << "abc";
    uint64_t size = 0;
    // Hashing the file must agree with hashing the same bytes in memory, and the out parameter
    // receives the byte count.
    EXPECT_EQ(FileSha256Hex(path, &size), Sha256Hex(B("abc")));
    EXPECT_EQ(size, 3u);
    std::filesystem::remove(path);
    // Once the file is gone, the result is an empty optional rather than a digest.
    EXPECT_FALSE(FileSha256Hex(path).has_value());
}

TEST(Manifest, RoundTripsAndRefusesMalformedLines) {
    const std::vector<ManifestEntry> in = {{"a b.bin", 0x080D, 7, std::string(64, 'a')},
                                           {"control.cfg", 0x1000, 224, std::string(64, '0')}};
    std::vector<ManifestEntry> out;
    // ParseManifest returns an empty string on success and error text otherwise. The name "a
    // b.bin" shows that a space inside a name survives the round trip.
    ASSERT_EQ(ParseManifest(FormatManifest(in), out), "");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "a b.bin");
    EXPECT_EQ(out[0].attribute, 0x080D);
    EXPECT_EQ(out[1].length, 224u);

    const std::string head = "fwpack-manifest 1\n";
    const std::string digest(64, 'a');
    // Each text must be refused: a version 2 header, a line without a name, a 63-character digest,
    // a negative length, a three-digit attribute, the same entry twice, and a last line missing
    // its newline.
    for (const std::string& bad :
         {std::string("fwpack-manifest 2\n"), head + digest + " 7 080D\n",
          head + digest.substr(1) + " 7 080D x\n", head + digest + " -7 080D x\n",
          head + digest + " 7 80D x\n", head + digest + " 7 080D x\n" + digest + " 7 080D x\n",
          head + digest + " 7 080D x"})
        EXPECT_NE(ParseManifest(bad, out), "") << bad;
}

TEST(Keys, RoundTripThroughTheirFiles) {
    PublicKey pub;
    SecretKey sec;
    GenerateKeyPair(pub, sec);
    PublicKey pub2;
    SecretKey sec2;
    ASSERT_EQ(ParsePublicKey(FormatPublicKey(pub), pub2), "");
    ASSERT_EQ(ParseSecretKey(FormatSecretKey(sec), sec2), "");
    EXPECT_EQ(pub2.key, pub.key);
    EXPECT_EQ(pub2.id, pub.id);
    EXPECT_EQ(sec2.key, sec.key);
    // The public key file's text carries the key id in its printed form.
    EXPECT_NE(FormatPublicKey(pub).find(KeyIdText(pub.id)), std::string::npos);
    std::string broken = FormatSecretKey(sec);
    // Swapping between 'A' and 'B' guarantees that the character really changes. The altered file
    // must be refused rather than parsed into some other key.
    broken[broken.size() - 5] = broken[broken.size() - 5] == 'A' ? 'B' : 'A';
    EXPECT_NE(ParseSecretKey(broken, sec2), "");
}

TEST(Signature, HashedAndLegacyVerify) {
    PublicKey pub;
    SecretKey sec;
    GenerateKeyPair(pub, sec);
    const std::string message = "the manifest";
    Signature sig;
    // SignMessage yields the prehashed form, so the verifier has to hash the message before
    // checking it.
    ASSERT_EQ(ParseSignature(SignMessage(sec, B(message), "tc"), sig), "");
    EXPECT_TRUE(sig.prehashed);
    EXPECT_EQ(CheckSignature(sig, B(message), {pub}), SignatureStatus::Good);
    EXPECT_EQ(CheckSignature(sig, B(message + "x"), {pub}), SignatureStatus::Bad);
    // The trusted comment is covered by the global signature, so changing it alone turns a good
    // signature bad.
    sig.trustedComment += "x";
    EXPECT_EQ(CheckSignature(sig, B(message), {pub}), SignatureStatus::Bad);

    // The legacy form signs the data itself.
    Signature legacy = sig;
    legacy.prehashed = false;
    legacy.trustedComment = "tc";
    // Here the message itself is signed with libsodium's detached Ed25519 call, not its hash.
    crypto_sign_detached(legacy.signature.data(), nullptr, B(message).data(), message.size(),
                         sec.key.data());
    // The global signature covers the signature bytes followed by the trusted comment bytes, the
    // same layout CheckSignature verifies for the prehashed form.
    std::vector<uint8_t> global(legacy.signature.begin(), legacy.signature.end());
    global.insert(global.end(), legacy.trustedComment.begin(), legacy.trustedComment.end());
    crypto_sign_detached(legacy.globalSignature.data(), nullptr, global.data(), global.size(),
                         sec.key.data());
    EXPECT_EQ(CheckSignature(legacy, B(message), {pub}), SignatureStatus::Good);
    // Claiming prehashed makes the verifier check the hash of the message, which the legacy
    // signature never signed.
    legacy.prehashed = true;
    EXPECT_EQ(CheckSignature(legacy, B(message), {pub}), SignatureStatus::Bad);

    PublicKey other;
    SecretKey otherSec;
    GenerateKeyPair(other, otherSec);
    // A signature whose key id matches no given key is Untrusted, not Bad.
    EXPECT_EQ(CheckSignature(sig, B(message), {other}), SignatureStatus::Untrusted);
    // A key that claims the id but is another key does not make it good.
    other.id = pub.id;
    EXPECT_EQ(CheckSignature(sig, B(message), {other}), SignatureStatus::Bad);
}

TEST(CheckRecords, SignedPackageHoldsAndNamesWhatItVerified) {
    const Signed s = MakeSigned();
    // The final true makes a signature required. The next test shows that with false an unsigned
    // package still holds.
    const IntegrityVerdict v = CheckRecords(s.records, {s.pub}, true);
    EXPECT_TRUE(v.holds()) << v.failure;
    EXPECT_EQ(v.signature, SignatureStatus::Good);
    EXPECT_EQ(v.keyId, KeyIdText(s.pub.id));
    // Only the payload records count as verified, in package order. The manifest and signature
    // records never appear in this list.
    EXPECT_EQ(v.verified, (std::vector<std::string>{"control.cfg", "a.bin", "b.bin"}));
}

TEST(CheckRecords, UnsignedPackageHoldsUnlessSignatureRequired) {
    const std::vector<RecordFacts> plain = {Facts("a.bin", 0x080D, "image a")};
    EXPECT_TRUE(CheckRecords(plain, {}, false).holds());
    EXPECT_EQ(CheckRecords(plain, {}, false).signature, SignatureStatus::Absent);
    // When a signature is required but missing, the failure text names the signature record.
    EXPECT_NE(CheckRecords(plain, {}, true).failure.find(kSignatureRecordName), std::string::npos);
}

// Each case starts from a freshly signed package and spoils one thing. The expected status shows
// whether the signature itself still checks out even though the package as a whole fails.
TEST(CheckRecords, EveryTamperingIsRefusedNamingTheRecord) {
    struct Case {
        const char* what;
        void (*tamper)(Signed&);
        const char* names;
        SignatureStatus status;
    };
    const Case cases[] = {
        {"flipped image byte", [](Signed& s) { s.records[1] = Facts("a.bin", 0x080D, "image A"); },
         "a.bin", SignatureStatus::Good},
        {"truncated image", [](Signed& s) { s.records[2] = Facts("b.bin", 0x080E, "image"); },
         "b.bin", SignatureStatus::Good},
        {"changed manifest entry",
         [](Signed& s) {
             // Record 3 is the manifest. Replacing a.bin's length 7 with 8 keeps the text the same
             // size but changes the signed bytes.
             std::string& m = s.records[3].data;
             m.replace(m.find(" 7 080D"), 7, " 8 080D");
         },
         "package.manifest", SignatureStatus::Bad},
        {"dropped signature record", [](Signed& s) { s.records.pop_back(); },
         "package.manifest.minisig", SignatureStatus::Absent},
        {"truncated signature record",
         [](Signed& s) { s.records[4].data.resize(s.records[4].data.size() / 2); },
         "package.manifest.minisig", SignatureStatus::Bad},
        {"key not trusted",
         [](Signed& s) {
             // Replaces the public key handed to CheckRecords with a fresh one, so the signature's
             // key id matches no trusted key.
             SecretKey sec;
             GenerateKeyPair(s.pub, sec);
         },
         "package.manifest.minisig", SignatureStatus::Untrusted},
        {"record added after signing",
         [](Signed& s) { s.records.push_back(Facts("extra.bin", 0x080D, "more")); }, "extra.bin",
         SignatureStatus::Good},
        {"record dropped after signing", [](Signed& s) { s.records.erase(s.records.begin() + 2); },
         "b.bin", SignatureStatus::Good},
        {"attribute changed", [](Signed& s) { s.records[1].attribute = 0x080E; }, "a.bin",
         SignatureStatus::Good},
        {"signature without manifest", [](Signed& s) { s.records.erase(s.records.begin() + 3); },
         "package.manifest.minisig", SignatureStatus::Bad},
    };
    for (const Case& c : cases) {
        Signed s = MakeSigned();
        // The tamper function gets the whole Signed value, so it can change the key as well as the
        // records.
        c.tamper(s);
        const IntegrityVerdict v = CheckRecords(s.records, {s.pub}, true);
        EXPECT_FALSE(v.holds()) << c.what;
        // The failure has to name the offending record as "record <name>", not merely report that
        // the package failed.
        EXPECT_NE(v.failure.find(std::string("record ") + c.names), std::string::npos)
            << c.what << ": " << v.failure;
        EXPECT_EQ(v.signature, c.status) << c.what;
    }
}

// Debian's minisign reads what we write and we read what it writes.
class WithMinisign : public testing::Test {
  protected:
    void SetUp() override {
        // Through the shell, `command -v` returns nonzero when minisign is not on the PATH, and
        // the fixture then skips.
        if (std::system("command -v minisign >/dev/null") != 0)
            GTEST_SKIP() << "minisign is not installed (scripts/ensure-deps.sh --tests)";
        // The trailing slash matters, because Write, Read and Run attach file names directly to
        // dir_.
        dir_ = testing::TempDir() + "minisign_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // dir_ stays empty when SetUp skipped before setting it, so there is nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Run(const std::string& args) {
        // Running inside dir_ lets minisign find and write its files by bare name, such as
        // m.minisig next to m. The return value is the shell's status, 0 on success, and all
        // output is discarded.
        return std::system(("cd " + dir_ + " && minisign " + args + " >/dev/null 2>&1").c_str());
    }
    std::string dir_;
};

TEST_F(WithMinisign, VerifiesOurSignatureAndRefusesAChangedMessage) {
    PublicKey pub;
    SecretKey sec;
    GenerateKeyPair(pub, sec);
    Write("key.pub", FormatPublicKey(pub));
    Write("m", "manifest bytes\n");
    // minisign -V looks for the signature in m.minisig, next to the message.
    Write("m.minisig", SignMessage(sec, B("manifest bytes\n"), "timestamp:1\tfile:m\thashed"));
    EXPECT_EQ(Run("-V -p key.pub -m m"), 0);
    Write("m", "manifest bytes!\n");
    EXPECT_NE(Run("-V -p key.pub -m m"), 0);
    // It signs with our secret key file too.
    Write("key.sec", FormatSecretKey(sec));
    // minisign signs with our secret key file and overwrites m.minisig. The check below uses the
    // changed message that m now holds.
    ASSERT_EQ(Run("-S -s key.sec -m m"), 0);
    Signature sig;
    ASSERT_EQ(ParseSignature(Read("m.minisig"), sig), "");
    EXPECT_EQ(CheckSignature(sig, B("manifest bytes!\n"), {pub}), SignatureStatus::Good);
}

TEST_F(WithMinisign, ItsKeysAndSignaturesVerifyHere) {
    // -W makes minisign write the secret key without a password, so the run does not stop to
    // prompt.
    ASSERT_EQ(Run("-G -W -p k.pub -s k.sec"), 0);
    Write("m", "data");
    ASSERT_EQ(Run("-S -s k.sec -m m"), 0);
    PublicKey pub;
    SecretKey sec;
    ASSERT_EQ(ParsePublicKey(Read("k.pub"), pub), "");
    ASSERT_EQ(ParseSecretKey(Read("k.sec"), sec), "");
    // The key id read from the secret key file has to equal the one in the public key file.
    EXPECT_EQ(sec.id, pub.id);
    Signature sig;
    ASSERT_EQ(ParseSignature(Read("m.minisig"), sig), "");
    EXPECT_EQ(CheckSignature(sig, B("data"), {pub}), SignatureStatus::Good);
    EXPECT_EQ(CheckSignature(sig, B("dat"), {pub}), SignatureStatus::Bad);
}

}  // namespace
}  // namespace fw
