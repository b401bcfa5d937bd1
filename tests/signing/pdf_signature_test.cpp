// The PDF signature on real files, judged by poppler's pdfsig and the
// openssl command as well as by VerifyPdf: a file signed with the site key
// (self-signed, or issued by a site CA and imported with its chain), and the
// same file changed after signing in the ways that must be found.
#include "signing/pdf_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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
using test::Openssl;
using test::ReadText;
using test::RunProgram;
using test::TempFolder;
using test::WriteText;
namespace fs = std::filesystem;

// A small PDF of two pages with a text each, its cross-reference table right.
std::string MinimalPdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 720 Td (Page one 21.5) Tj ET\nendstream",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 720 Td (Page two 22.5) Tj ET\nendstream",
    };
    std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

SiteKey Loaded(const fs::path& dir) {
    auto loaded = LoadSiteKey(dir.string());
    if (const auto* error = std::get_if<std::string>(&loaded)) {
        throw std::runtime_error(*error);
    }
    return std::move(std::get<SiteKey>(loaded));
}

PdfSignatureFields Fields() {
    PdfSignatureFields fields;
    fields.name = "张三";
    fields.reason = "审核";
    fields.location = "一号仓库";
    return fields;
}

Bytes Signed(const SiteKey& key, const Bytes& pdf) {
    auto out = SignPdf(pdf, key, Fields());
    if (const auto* error = std::get_if<std::string>(&out)) {
        throw std::runtime_error(*error);
    }
    return std::get<Bytes>(out);
}

std::vector<PdfSignatureCheck> Checked(const Bytes& pdf, const X509* trusted) {
    auto checks = VerifyPdf(pdf, trusted);
    if (const auto* error = std::get_if<std::string>(&checks)) {
        throw std::runtime_error(*error);
    }
    return std::get<std::vector<PdfSignatureCheck>>(checks);
}

void Write(const fs::path& path, const Bytes& bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()), 0644);
}

test::ProgramRun Pdfsig(const fs::path& path) { return RunProgram({"pdfsig", path.string()}); }

struct Keys {
    TempFolder tmp;
    fs::path selfSigned = tmp.Path() / "self";
    fs::path imported = tmp.Path() / "imported";
    fs::path pki = tmp.Path() / "pki";

    Keys() {
        EXPECT_EQ(InitSiteKey(selfSigned.string(), "测试药业 质量部", "测试药业"), std::nullopt);
        fs::create_directories(pki);
        MakeCa(pki);
        MakeIssued(pki, "qa-site", test::RsaKey(), "critical,digitalSignature,nonRepudiation");
        const fs::path p12 = MakeP12(pki, "qa-site", "p12-pass");
        EXPECT_EQ(ImportPkcs12(imported.string(), p12.string(), "p12-pass"), std::nullopt);
    }
};

// Signed with either key: pdfsig and openssl find the signature valid, and
// VerifyPdf tells its signer, meaning, name and time, the digest and the
// ranges sound and the certificate the site's.
TEST(PdfSignature, SignedFileIsValidForPdfsigOpensslAndVerifyPdf) {
    Keys keys;
    for (const fs::path& dir : {keys.selfSigned, keys.imported}) {
        SCOPED_TRACE(dir.string());
        const SiteKey key = Loaded(dir);
        const Bytes pdf = Signed(key, BytesOf(MinimalPdf()));
        const fs::path file = keys.tmp.Path() / "signed.pdf";
        Write(file, pdf);

        const test::ProgramRun pdfsig = Pdfsig(file);
        EXPECT_NE(pdfsig.output.find("Signature Validation: Signature is Valid."), std::string::npos)
            << pdfsig.output;
        EXPECT_NE(pdfsig.output.find("SHA-256"), std::string::npos) << pdfsig.output;
        EXPECT_NE(pdfsig.output.find("adbe.pkcs7.detached"), std::string::npos) << pdfsig.output;
        EXPECT_NE(pdfsig.output.find("Total document signed"), std::string::npos) << pdfsig.output;

        const std::vector<PdfSignatureCheck> checks = Checked(pdf, key.Certificate());
        ASSERT_EQ(checks.size(), 1u);
        const PdfSignatureCheck& c = checks[0];
        EXPECT_TRUE(c.Valid()) << c.problem;
        EXPECT_EQ(c.problem, "");
        EXPECT_EQ(c.name, "张三");
        EXPECT_EQ(c.reason, "审核");
        EXPECT_EQ(c.signer, Describe(key.Certificate()).subject);
        EXPECT_EQ(c.signingTime.size(), 19u) << c.signingTime;

        // openssl reads the embedded CMS as a detached signature of the ranges
        // and, given the CA, trusts the imported key's chain.
        const std::string text(pdf.begin(), pdf.end());
        const std::size_t open = text.find("/ByteRange");
        long long r[4] = {};
        ASSERT_EQ(std::sscanf(text.c_str() + text.find('[', open) + 1, "%lld %lld %lld %lld", &r[0], &r[1], &r[2],
                              &r[3]),
                  4);
        std::string hex = text.substr(static_cast<std::size_t>(r[1]) + 1, static_cast<std::size_t>(r[2] - r[1] - 2));
        hex.erase(hex.find_last_not_of('0') + 1);
        if (hex.size() % 2 != 0) hex += '0';
        std::string der;
        for (std::size_t i = 0; i < hex.size(); i += 2) der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        WriteText(keys.tmp.Path() / "sig.der", der, 0644);
        WriteText(keys.tmp.Path() / "content.bin",
                  text.substr(0, static_cast<std::size_t>(r[1])) + text.substr(static_cast<std::size_t>(r[2])), 0644);
        std::vector<std::string> verify = {"cms", "-verify", "-inform", "DER", "-in",
                                           (keys.tmp.Path() / "sig.der").string(), "-binary", "-content",
                                           (keys.tmp.Path() / "content.bin").string(), "-out", "/dev/null"};
        if (dir == keys.imported) {
            verify.insert(verify.end(), {"-CAfile", (keys.pki / "ca.crt").string(), "-purpose", "any"});
        } else {
            verify.push_back("-noverify");
        }
        Openssl(verify);
        if (dir == keys.imported) {
            // The chain went in with the signature.
            const std::string certs = Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in",
                                               (keys.tmp.Path() / "sig.der").string()});
            EXPECT_NE(certs.find("Test Site CA"), std::string::npos);
        }
    }
}

// Each way of changing the file after signing is found, by VerifyPdf with
// what it finds and, where the signed ranges changed, by pdfsig too.
TEST(PdfSignature, ChangesAfterSigningAreFound) {
    Keys keys;
    const SiteKey key = Loaded(keys.selfSigned);
    const Bytes pdf = Signed(key, BytesOf(MinimalPdf()));
    const std::string text(pdf.begin(), pdf.end());
    struct Case {
        const char* what;
        std::function<Bytes()> change;
        bool digest;     // VerifyPdf's digestMatches after the change
        bool whole;      // coversWholeFile
        bool pdfsigValid;
    };
    const std::vector<Case> cases = {
        {"a figure changed in page 2's text",
         [&] {
             Bytes b = pdf;
             b[text.find("22.5") + 1] = '9';
             return b;
         },
         false, true, false},
        {"one byte of the signature changed",
         [&] {
             Bytes b = pdf;
             const std::size_t at = text.find("/Contents <") + 40;
             b[at] = b[at] == 'a' ? 'b' : 'a';
             return b;
         },
         false, true, false},
        {"bytes appended after the end",
         [&] {
             Bytes b = pdf;
             const std::string more = "\n% appended later\n";
             b.insert(b.end(), more.begin(), more.end());
             return b;
         },
         true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes changed = c.change();
        const std::vector<PdfSignatureCheck> checks = Checked(changed, key.Certificate());
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_FALSE(checks[0].Valid());
        EXPECT_EQ(checks[0].digestMatches, c.digest);
        EXPECT_EQ(checks[0].coversWholeFile, c.whole);
        EXPECT_NE(checks[0].problem, "");
        const fs::path file = keys.tmp.Path() / "changed.pdf";
        Write(file, changed);
        const test::ProgramRun pdfsig = Pdfsig(file);
        EXPECT_EQ(pdfsig.output.find("Signature Validation: Signature is Valid.") != std::string::npos,
                  c.pdfsigValid)
            << pdfsig.output;
    }
}

// Another site's certificate: the signature is sound but not ours.
TEST(PdfSignature, AnotherSitesCertificateIsNotOurs) {
    Keys keys;
    const SiteKey ours = Loaded(keys.selfSigned);
    const SiteKey theirs = Loaded(keys.imported);
    const std::vector<PdfSignatureCheck> checks = Checked(Signed(theirs, BytesOf(MinimalPdf())), ours.Certificate());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].digestMatches);
    EXPECT_TRUE(checks[0].coversWholeFile);
    EXPECT_FALSE(checks[0].siteCertificate);
    EXPECT_FALSE(checks[0].Valid());
}

// Nothing to sign or check: bytes that are no PDF; a PDF signed already is
// not signed over (its signature would break); an unsigned PDF has none.
TEST(PdfSignature, RefusesWhatItCannotSignAndFindsNoneInAnUnsignedFile) {
    Keys keys;
    const SiteKey key = Loaded(keys.selfSigned);
    EXPECT_TRUE(std::holds_alternative<std::string>(SignPdf(BytesOf("not a pdf at all"), key, Fields())));
    EXPECT_TRUE(std::holds_alternative<std::string>(VerifyPdf(BytesOf("not a pdf at all"), key.Certificate())));
    const auto again = SignPdf(Signed(key, BytesOf(MinimalPdf())), key, Fields());
    ASSERT_TRUE(std::holds_alternative<std::string>(again));
    EXPECT_NE(std::get<std::string>(again).find("已带数字签名"), std::string::npos);
    EXPECT_TRUE(Checked(BytesOf(MinimalPdf()), key.Certificate()).empty());

    // SignPdfFile signs in place, or leaves the file as it was.
    const fs::path file = keys.tmp.Path() / "in-place.pdf";
    WriteText(file, MinimalPdf(), 0644);
    EXPECT_EQ(SignPdfFile(file.string(), key, Fields()), std::nullopt);
    EXPECT_NE(Pdfsig(file).output.find("Signature is Valid."), std::string::npos);
    const std::string before = ReadText(file);
    EXPECT_NE(SignPdfFile(file.string(), key, Fields()), std::nullopt);
    EXPECT_EQ(ReadText(file), before);
    for (const auto& entry : fs::directory_iterator(keys.tmp.Path())) {
        EXPECT_EQ(entry.path().string().find(".sign-"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace ravex::signing
