// The site key on real files: made, refused, loaded, imported from PKCS#12
// files the openssl command made, and read back by openssl itself.
#include "signing/site_key.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "signing/test_pki.h"

namespace ravex::signing {
namespace {

using test::MakeCa;
using test::MakeIssued;
using test::MakeP12;
using test::ModeOf;
using test::Openssl;
using test::ReadText;
using test::TempFolder;
using test::WriteText;
namespace fs = std::filesystem;

SiteKey Loaded(const fs::path& dir) {
    auto loaded = LoadSiteKey(dir.string());
    if (const auto* error = std::get_if<std::string>(&loaded)) {
        throw std::runtime_error(*error);
    }
    return std::move(std::get<SiteKey>(loaded));
}

std::string LoadError(const fs::path& dir) {
    auto loaded = LoadSiteKey(dir.string());
    const auto* error = std::get_if<std::string>(&loaded);
    return error != nullptr ? *error : "(loaded)";
}

Bytes Signed(const SiteKey& key, std::string_view data) {
    auto signature = key.Sign(data);
    EXPECT_TRUE(std::holds_alternative<Bytes>(signature)) << std::get<std::string>(signature);
    return std::holds_alternative<Bytes>(signature) ? std::get<Bytes>(signature) : Bytes{};
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Under any umask the folder is 0700, the key 0600 and the certificate
// 0644, with nothing else left in the folder, and openssl reads both.
TEST(SiteKeyInit, MakesItsFilesWithTheirModesUnderAnyUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        TempFolder tmp;
        const fs::path dir = tmp.Path() / "config" / "ravextool" / "keys";
        const mode_t saved = umask(mask);
        const auto failed = InitSiteKey(dir.string(), "测试站点", "某某医药有限公司");
        umask(saved);
        ASSERT_FALSE(failed) << *failed;
        EXPECT_EQ(ModeOf(dir), 0700u) << mask;
        EXPECT_EQ(ModeOf(dir / kKeyFileName), 0600u) << mask;
        EXPECT_EQ(ModeOf(dir / kCertFileName), 0644u) << mask;
        EXPECT_EQ(Names(dir), (std::set<std::string>{kKeyFileName, kCertFileName})) << mask;
    }
}

TEST(SiteKeyInit, OpensslReadsTheKeyAndTheCertificateAndChecksTheSignatures) {
    TempFolder tmp;
    const fs::path dir = tmp.Path() / "keys";
    ASSERT_FALSE(InitSiteKey(dir.string(), "测试站点", "某某医药有限公司"));
    EXPECT_NE(ReadText(dir / kKeyFileName).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);  // PKCS#8
    Openssl({"pkey", "-in", (dir / kKeyFileName).string(), "-noout"});
    const std::string text = Openssl({"x509", "-in", (dir / kCertFileName).string(), "-noout", "-text", "-nameopt",
                                      "utf8,sep_comma_plus_space"});
    EXPECT_NE(text.find("Subject: CN=测试站点, O=某某医药有限公司"), std::string::npos) << text;
    EXPECT_NE(text.find("Digital Signature, Non Repudiation"), std::string::npos) << text;
    EXPECT_NE(text.find("NIST CURVE: P-256"), std::string::npos) << text;
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
    // Self-signed, valid now and for the next ten years less a day, not eleven.
    Openssl({"verify", "-CAfile", (dir / kCertFileName).string(), (dir / kCertFileName).string()});
    Openssl({"x509", "-in", (dir / kCertFileName).string(), "-noout", "-checkend", std::to_string(3650 * 86400)});
    EXPECT_NE(test::RunProgram({"openssl", "x509", "-in", (dir / kCertFileName).string(), "-noout", "-checkend",
                                std::to_string(3660 * 86400)})
                  .status,
              0);

    // A signature of ours is one openssl accepts, and the fingerprint is openssl's.
    const SiteKey key = Loaded(dir);
    const std::string data = "chain head 3f2a… downloads=12 audit=40";
    const Bytes signature = Signed(key, data);
    WriteText(tmp.Path() / "data", data, 0644);
    WriteText(tmp.Path() / "sig", std::string(signature.begin(), signature.end()), 0644);
    WriteText(tmp.Path() / "pub.pem", Openssl({"x509", "-in", (dir / kCertFileName).string(), "-noout", "-pubkey"}),
              0644);
    EXPECT_NE(Openssl({"dgst", "-sha256", "-verify", (tmp.Path() / "pub.pem").string(), "-signature",
                       (tmp.Path() / "sig").string(), (tmp.Path() / "data").string()})
                  .find("Verified OK"),
              std::string::npos);
    EXPECT_EQ(CertificateFingerprint(key.Certificate()), test::OpensslFingerprint(dir / kCertFileName));

    // Two keys made are two keys: fresh key, fresh random serial.
    const fs::path other = tmp.Path() / "other";
    ASSERT_FALSE(InitSiteKey(other.string(), "测试站点", "某某医药有限公司"));
    const SiteKey second = Loaded(other);
    EXPECT_NE(Describe(second).serial, Describe(key).serial);
    EXPECT_NE(Describe(second).fingerprint, Describe(key).fingerprint);
    const CertificateDescription d = Describe(key);
    EXPECT_EQ(d.subject, "CN=测试站点, O=某某医药有限公司");
    EXPECT_EQ(d.issuer, d.subject);
    EXPECT_EQ(d.algorithm, "ECDSA P-256");
    EXPECT_EQ(d.notAfter.substr(4), d.notBefore.substr(4));  // ten calendar years
    EXPECT_EQ(std::stoi(d.notAfter.substr(0, 4)), std::stoi(d.notBefore.substr(0, 4)) + 10);
    EXPECT_NE(ShortDescription(d).find(d.subject), std::string::npos);
}

// An existing key or certificate is never replaced, and a name the
// certificate cannot carry is refused before anything is written.
TEST(SiteKeyInit, RefusesToReplaceAFileOrToTakeABadName) {
    TempFolder tmp;
    const fs::path dir = tmp.Path() / "keys";
    ASSERT_FALSE(InitSiteKey(dir.string(), "Site", ""));
    const std::string key = ReadText(dir / kKeyFileName);
    const std::string cert = ReadText(dir / kCertFileName);
    auto again = InitSiteKey(dir.string(), "Site", "");
    ASSERT_TRUE(again);
    EXPECT_NE(again->find((dir / kKeyFileName).string()), std::string::npos) << *again;
    // Only the certificate left (a key moved away by hand): still not replaced.
    fs::rename(dir / kKeyFileName, tmp.Path() / "moved.pem");
    again = InitSiteKey(dir.string(), "Site", "");
    ASSERT_TRUE(again);
    EXPECT_NE(again->find((dir / kCertFileName).string()), std::string::npos) << *again;
    EXPECT_EQ(ReadText(dir / kCertFileName), cert);
    EXPECT_FALSE(fs::exists(dir / kKeyFileName));
    EXPECT_EQ(ReadText(tmp.Path() / "moved.pem"), key);

    struct Case {
        std::string name, organisation, expected;
    } const cases[] = {
        {"", "", "不能为空"},
        {"two\nlines", "", "一行"},
        {std::string(65, 'x'), "", "最多 64 个字符"},
        {"Site", std::string(65, 'o'), "最多 64 个字符"},
        {"bad \xff utf8", "", "UTF-8"},
    };
    for (const Case& c : cases) {
        const fs::path fresh = tmp.Path() / "fresh";
        const auto refused = InitSiteKey(fresh.string(), c.name, c.organisation);
        ASSERT_TRUE(refused) << c.name;
        EXPECT_NE(refused->find(c.expected), std::string::npos) << *refused;
        EXPECT_FALSE(fs::exists(fresh)) << c.name;
    }
    // 64 characters of Chinese are 192 bytes, and fit.
    std::string longest;
    for (int i = 0; i < 64; ++i) longest += "站";
    EXPECT_FALSE(InitSiteKey((tmp.Path() / "wide").string(), longest, longest));
}

// The key loads only from a file of its owner's alone, that holds a plain
// PEM key, beside the certificate of that key.
TEST(SiteKeyLoad, RefusesAKeyOthersCanReadAndKeysThatAreNotTheCertificates) {
    TempFolder tmp;
    const fs::path dir = tmp.Path() / "keys";
    const fs::path other = tmp.Path() / "other";
    ASSERT_FALSE(InitSiteKey(dir.string(), "Site", ""));
    ASSERT_FALSE(InitSiteKey(other.string(), "Other", ""));
    const fs::path keyFile = dir / kKeyFileName;
    const std::string key = ReadText(keyFile);

    for (const mode_t mode : {0644, 0640, 0604, 0660, 0602, 0620}) {
        chmod(keyFile.c_str(), mode);
        const std::string error = LoadError(dir);
        EXPECT_NE(error.find("密钥文件的权限必须是 0600：" + keyFile.string()), std::string::npos) << mode << error;
    }
    chmod(keyFile.c_str(), 0400);
    EXPECT_EQ(LoadError(dir), "(loaded)");
    chmod(keyFile.c_str(), 0600);

    // Another site's key beside this certificate.
    fs::copy_file(other / kKeyFileName, keyFile, fs::copy_options::overwrite_existing);
    EXPECT_NE(LoadError(dir).find("密钥与证书不相符"), std::string::npos) << LoadError(dir);
    // A key that wants a passphrase is refused, not prompted for.
    WriteText(keyFile, Openssl({"pkey", "-in", (other / kKeyFileName).string(), "-aes256", "-passout", "pass:x"}),
              0600);
    EXPECT_NE(LoadError(dir).find("不是可用的 PEM 私钥"), std::string::npos) << LoadError(dir);
    WriteText(keyFile, "no key at all\n", 0600);
    EXPECT_NE(LoadError(dir).find("不是可用的 PEM 私钥"), std::string::npos);
    WriteText(keyFile, key, 0600);
    WriteText(dir / kCertFileName, "no certificate\n", 0644);
    EXPECT_NE(LoadError(dir).find("没有 PEM 证书"), std::string::npos) << LoadError(dir);

    // Nothing set up: the operator is told what to run.
    fs::remove(dir / kCertFileName);
    EXPECT_EQ(LoadError(dir), "尚未设置站点密钥，请先运行 ravexctl keys init（找不到 " + (dir / kCertFileName).string() + "）");
    EXPECT_EQ(LoadError(tmp.Path() / "none"),
              "尚未设置站点密钥，请先运行 ravexctl keys init（找不到 " + (tmp.Path() / "none" / kKeyFileName).string() + "）");
}

TEST(SiteKeySignature, VerifiesOnlyTheSignedBytesWithTheSignersCertificate) {
    TempFolder tmp;
    ASSERT_FALSE(InitSiteKey((tmp.Path() / "a").string(), "A", ""));
    ASSERT_FALSE(InitSiteKey((tmp.Path() / "b").string(), "B", ""));
    const SiteKey a = Loaded(tmp.Path() / "a");
    const SiteKey b = Loaded(tmp.Path() / "b");
    const std::string data = std::string("downloads=12\0audit=40 head=", 27) + std::string(64, 'e');
    const Bytes signature = Signed(a, data);
    ASSERT_FALSE(signature.empty());

    EXPECT_TRUE(VerifySignature(a.Certificate(), data, signature));
    EXPECT_TRUE(VerifySignature(a.CertificatePem(), data, signature));
    EXPECT_TRUE(VerifySignature(ReadText(tmp.Path() / "a" / kCertFileName), data, signature));
    for (std::size_t i : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
        std::string changed = data;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(VerifySignature(a.Certificate(), changed, signature)) << i;
    }
    EXPECT_FALSE(VerifySignature(a.Certificate(), data.substr(0, data.size() - 1), signature));
    Bytes bent = signature;
    bent[bent.size() / 2] ^= 0x80;
    EXPECT_FALSE(VerifySignature(a.Certificate(), data, bent));
    EXPECT_FALSE(VerifySignature(a.Certificate(), data, Bytes{}));
    EXPECT_FALSE(VerifySignature(b.Certificate(), data, signature));
    EXPECT_FALSE(VerifySignature(b.CertificatePem(), data, signature));
    EXPECT_FALSE(VerifySignature(std::string_view("no certificate"), data, signature));
    // Bytes as bytes, the empty message too.
    const Bytes raw = {0x00, 0xff, 0x10};
    auto rawSignature = a.Sign(std::span<const std::uint8_t>(raw));
    ASSERT_TRUE(std::holds_alternative<Bytes>(rawSignature));
    EXPECT_TRUE(VerifySignature(a.Certificate(), std::span<const std::uint8_t>(raw), std::get<Bytes>(rawSignature)));
    EXPECT_TRUE(VerifySignature(a.Certificate(), "", Signed(a, "")));
    // A key moved from is empty and the one it went to signs.
    SiteKey moved = Loaded(tmp.Path() / "a");
    SiteKey taken = std::move(moved);
    EXPECT_TRUE(VerifySignature(a.Certificate(), data, Signed(taken, data)));
}

// PKCS#12 files as a site's PKI hands them out, made by the openssl command.
class SiteKeyImport : public ::testing::Test {
protected:
    void SetUp() override { MakeCa(pki()); }
    fs::path pki() const { return tmp_.Path(); }
    fs::path keys() const { return tmp_.Path() / "keys"; }
    std::optional<std::string> Import(const fs::path& p12, const std::string& passphrase) {
        return ImportPkcs12(keys().string(), p12.string(), passphrase);
    }

    TempFolder tmp_;
};

TEST_F(SiteKeyImport, TakesKeyCertificateAndChainAndSignsWithThem) {
    struct Case {
        const char* name;
        std::vector<std::string> key;
        std::vector<std::string> exportOptions;
        const char* algorithm;
    };
    const Case cases[] = {
        {"ec", test::EcKey(), {}, "ECDSA P-256"},
        {"rsa", test::RsaKey(), {}, "RSA 2048"},
        // RC2 and 3DES, as older exports are made: OpenSSL 3 reads them with its legacy provider.
        {"legacy", test::EcKey(), {"-legacy"}, "ECDSA P-256"},
    };
    for (const Case& c : cases) {
        fs::remove_all(keys());
        MakeIssued(pki(), c.name, c.key, "critical,digitalSignature");
        const std::string passphrase = std::string("Pass-") + c.name + "-7391";
        const fs::path p12 = MakeP12(pki(), c.name, passphrase, c.exportOptions);
        const auto failed = Import(p12, passphrase);
        ASSERT_FALSE(failed) << c.name << ": " << *failed;
        EXPECT_EQ(ModeOf(keys() / kKeyFileName), 0600u);
        EXPECT_EQ(ModeOf(keys() / kCertFileName), 0644u);
        EXPECT_FALSE(test::AnyFileHolds(keys(), passphrase)) << c.name;

        const SiteKey key = Loaded(keys());
        EXPECT_EQ(CertificateFingerprint(key.Certificate()), test::OpensslFingerprint(pki() / (std::string(c.name) + ".crt")));
        ASSERT_EQ(key.Chain().size(), 1u) << c.name;
        EXPECT_EQ(CertificateFingerprint(key.Chain().front()), test::OpensslFingerprint(pki() / "ca.crt"));
        const CertificateDescription d = Describe(key);
        EXPECT_EQ(d.subject, std::string("CN=") + c.name + ", O=Test Pharma");
        EXPECT_EQ(d.issuer, "CN=Test Site CA");
        EXPECT_EQ(d.algorithm, c.algorithm);
        EXPECT_EQ(d.chainLength, 1);
        EXPECT_TRUE(VerifySignature(key.CertificatePem(), "head", Signed(key, "head"))) << c.name;
        // The file openssl made itself is the same key.
        EXPECT_EQ(Openssl({"pkey", "-in", (keys() / kKeyFileName).string(), "-pubout"}),
                  Openssl({"pkey", "-in", (pki() / (std::string(c.name) + ".key")).string(), "-pubout"}));
        // And the chain follows the certificate in its file.
        EXPECT_EQ(key.CertificateChainPem(), ReadText(keys() / kCertFileName));
        Openssl({"verify", "-CAfile", (pki() / "ca.crt").string(), (keys() / kCertFileName).string()});
    }
}

TEST_F(SiteKeyImport, RefusesWhatCannotBeTheSitesKeyAndWritesNothing) {
    MakeIssued(pki(), "good", test::EcKey(), "critical,digitalSignature,nonRepudiation");
    MakeIssued(pki(), "other", test::EcKey(), "critical,digitalSignature");
    MakeIssued(pki(), "encipher", test::RsaKey(), "critical,keyEncipherment");
    MakeIssued(pki(), "edwards", test::Ed25519Key(), "critical,digitalSignature");
    MakeIssued(pki(), "nousage", test::EcKey(), "");
    const std::string passphrase = "correct horse 42";
    const fs::path good = MakeP12(pki(), "good", passphrase);
    Openssl({"pkcs12", "-export", "-nokeys", "-in", (pki() / "good.crt").string(), "-out",
             (pki() / "certs-only.p12").string(), "-passout", "pass:" + passphrase});
    WriteText(pki() / "garbage.p12", "not a PKCS#12 file", 0644);

    struct Case {
        fs::path file;
        std::string passphrase;
        std::string expected;
    } const cases[] = {
        {good, "wrong horse 42", "口令不对"},
        {good, "", "口令不对"},
        {test::MakeMismatchedP12(pki() / "good.key", pki() / "other.crt", pki() / "mismatch.p12", passphrase),
         passphrase, "没有与私钥相符的证书"},
        {MakeP12(pki(), "encipher", passphrase), passphrase, "证书不允许数字签名"},
        {MakeP12(pki(), "edwards", passphrase), passphrase, "只能是 RSA 或 ECDSA 密钥，这个是 ED25519"},
        {pki() / "certs-only.p12", passphrase, "没有私钥"},
        {pki() / "garbage.p12", passphrase, "不是 PKCS#12 文件"},
        {pki() / "missing.p12", passphrase, "无法打开 PKCS#12 文件"},
    };
    for (const Case& c : cases) {
        const auto refused = Import(c.file, c.passphrase);
        ASSERT_TRUE(refused) << c.file;
        EXPECT_NE(refused->find(c.expected), std::string::npos) << c.file << ": " << *refused;
        EXPECT_EQ(refused->find(c.passphrase.empty() ? std::string("\x01") : c.passphrase), std::string::npos);
        EXPECT_FALSE(fs::exists(keys() / kKeyFileName)) << c.file;
        EXPECT_FALSE(fs::exists(keys() / kCertFileName)) << c.file;
    }
    // Without a keyUsage extension a certificate may sign.
    EXPECT_FALSE(Import(MakeP12(pki(), "nousage", passphrase), passphrase));
    // Once a key is there, another import is refused and the key stays.
    const std::string key = ReadText(keys() / kKeyFileName);
    const auto again = Import(good, passphrase);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("站点密钥已存在：" + (keys() / kKeyFileName).string()), std::string::npos) << *again;
    EXPECT_EQ(ReadText(keys() / kKeyFileName), key);
}

TEST(SiteKeyFolder, DefaultFollowsTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"RAVEXTOOL_KEY_DIR", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    struct Case {
        const char* keyDir;
        const char* config;
        const char* home;
        std::string expected;
    } const cases[] = {
        {"/srv/keys", "/cfg", "/home/q", "/srv/keys"},
        {nullptr, "/cfg", "/home/q", "/cfg/ravextool/keys"},
        {"", "/cfg", "/home/q", "/cfg/ravextool/keys"},
        {nullptr, nullptr, "/home/q", "/home/q/.config/ravextool/keys"},
        // XDG: a relative XDG_CONFIG_HOME is ignored.
        {nullptr, "relative", "/home/q", "/home/q/.config/ravextool/keys"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("RAVEXTOOL_KEY_DIR", c.keyDir);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        EXPECT_EQ(DefaultKeyDir(), c.expected);
    }
    for (const Saved& s : saved) set(s.name, s.value ? s.value->c_str() : nullptr);
}

}  // namespace
}  // namespace ravex::signing
