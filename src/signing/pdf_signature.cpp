/*
 * Signs a PDF by writing it once with fixed-width placeholders and patching bytes in place, and
 * checks such signatures by the reverse route. SignPdf parses, adds the signature objects, writes,
 * patches the byte ranges, digests, and patches the signature in last; the order matters because
 * the ranges are themselves digested while the signature is not. VerifyPdf finds signature fields
 * with the same walk SignPdf uses to refuse signed input, then Check judges each filled one.
 * Failures travel as the string alternative of a Result, and exceptions from QPDF are turned into
 * such strings or an empty optional.
 */
#include "signing/pdf_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

namespace ravex::signing {

namespace {

// Room for the DER signature: an ECDSA or RSA-4096 signer with a chain of a
// few certificates fits well inside it. As hex it is twice this in the file.
constexpr std::size_t kContentsBytes = 16384;
// A /ByteRange placeholder number: ten digits, as wide as any offset of a
// file under 10 GB, so the real numbers always fit in its place.
constexpr long long kRangePlaceholder = 9999999999LL;
// Depth starts at 0 for the entries of /Fields, so levels 0 to 16 are visited and anything nested
// deeper is ignored.
constexpr std::size_t kMaxFieldDepth = 16;

// BIO_free_all releases a whole chain of BIOs, so BioPtr stays right even if a filter is pushed
// onto the one it holds.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Takes the oldest queued error, usually the root cause, and drops the rest. OpenSSL's queue
// outlives the failing call, so a leftover entry would otherwise be reported for some later,
// unrelated failure.
std::string OpensslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "OpenSSL 出错";
    }
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// "D:20240305100000+08'00'" for `when` in the PC's zone.
std::string PdfDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // Seconds east of UTC, daylight saving included. 28800 gives 480 minutes and +08'00'; -12600
    // gives 210 minutes and -03'30'. The sign is split off first so that the division and
    // remainder work on a positive number.
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[32] = {};
    std::snprintf(zone, sizeof zone, "%c%02ld'%02ld'", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string("D:") + stamp + zone;
}

// The text of a PDF text string (PDFDocEncoding or UTF-16BE) as UTF-8.
std::string Utf8Of(QPDFObjectHandle value) {
    // A missing key comes back from QPDF as a null object, which is not a string, so an absent
    // entry reads as empty text.
    return value.isString() ? value.getUTF8Value() : std::string();
}

std::string UtcText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test has to come first: ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would pass for a real signing time.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return {};
    }
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The signature fields of the form, depth first, each field once.
void CollectSignatureFields(QPDFObjectHandle field, std::size_t depth, std::set<QPDFObjGen>& seen,
                            std::vector<QPDFObjectHandle>& out) {
    if (depth > kMaxFieldDepth || !field.isDictionary()) {
        return;
    }
    // Guards against loops and against a field reachable by two paths. Direct objects have no
    // object number to remember, so for them only the depth limit applies.
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second) {
        return;
    }
    // /FT is read from this dictionary alone, so a widget among the /Kids without its own /FT adds
    // no second entry for its parent's signature.
    QPDFObjectHandle type = field.getKey("/FT");
    if (type.isName() && type.getName() == "/Sig") {
        out.push_back(field);
    }
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
        for (int i = 0; i < kids.getArrayNItems(); ++i) {
            CollectSignatureFields(kids.getArrayItem(i), depth + 1, seen, out);
        }
    }
}

std::vector<QPDFObjectHandle> SignatureFields(QPDF& pdf) {
    std::vector<QPDFObjectHandle> out;
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) {
        return out;
    }
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray()) {
        return out;
    }
    // Shared by all top-level fields, so a field listed twice in /Fields, or once there and once
    // under a parent, is still reported once.
    std::set<QPDFObjGen> seen;
    for (int i = 0; i < fields.getArrayNItems(); ++i) {
        CollectSignatureFields(fields.getArrayItem(i), 0, seen, out);
    }
    return out;
}

std::string Hex(const std::uint8_t* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

// The two ranges of `file` the signature covers, one after the other: from
// the start to the gap, and `tail` bytes after it (all of the rest where not
// given).
Bytes Covered(std::span<const std::uint8_t> file, std::size_t gapStart, std::size_t gapEnd,
              std::optional<std::size_t> tail = std::nullopt) {
    // Without `tail` the second range runs to the end of the file, as in signing. With it, bytes
    // past the signed range stay out of the digest. The caller must ensure gapStart <= gapEnd <=
    // end <= file size, as nothing is checked here.
    const std::size_t end = tail ? gapEnd + *tail : file.size();
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(gapStart));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(gapEnd),
               file.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

// A detached CMS signature of `data`: SHA-256, the signer's certificate and
// the chain in it, the signing time among the signed attributes.
Result<Bytes> CmsSignature(const SiteKey& key, const Bytes& data) {
    BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!in) {
        return OpensslReason();
    }
    // CMS_PARTIAL holds back the finishing step so that a signer and chain can still be added.
    // CMS_BINARY stops line-ending translation, which would change the digest of a PDF.
    // CMS_DETACHED leaves the data out of the structure. The same flags go to all three calls.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) {
        return OpensslReason();
    }
    if (CMS_add1_signer(cms.get(), key.Certificate(), key.Key(), EVP_sha256(), flags) == nullptr) {
        return OpensslReason();
    }
    for (X509* chain : key.Chain()) {
        if (CMS_add1_cert(cms.get(), chain) != 1) {
            return OpensslReason();
        }
    }
    // The digest is computed and the signature made here, so signer and certificates must be in
    // place before this call.
    if (CMS_final(cms.get(), in.get(), nullptr, flags) != 1) {
        return OpensslReason();
    }
    // A null pointer tells i2d_CMS_ContentInfo to allocate the buffer itself. It then belongs to
    // this function and is copied before being freed.
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) {
        return OpensslReason();
    }
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Where `needle` first is in `hay` from `from`; npos when not there.
std::size_t Find(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from = 0) {
    if (needle.empty() || hay.size() < needle.size()) {
        return std::string::npos;
    }
    // A start past the end is clamped to the end, where the search finds nothing and npos results,
    // so callers may pass a previous hit plus one.
    const auto begin = hay.begin() + static_cast<std::ptrdiff_t>(std::min(from, hay.size()));
    const auto at = std::search(begin, hay.end(), needle.begin(), needle.end(),
                                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    return at == hay.end() ? std::string::npos : static_cast<std::size_t>(at - hay.begin());
}

// Fills `check` as far as it gets. A structural failure sets `problem` and returns early with the
// remaining flags still false, so Valid() stays false.
void Check(PdfSignatureCheck& check, std::span<const std::uint8_t> file, QPDFObjectHandle signature,
           const X509* trusted) {
    check.name = Utf8Of(signature.getKey("/Name"));
    check.reason = Utf8Of(signature.getKey("/Reason"));
    QPDFObjectHandle range = signature.getKey("/ByteRange");
    QPDFObjectHandle contents = signature.getKey("/Contents");
    if (!range.isArray() || range.getArrayNItems() != 4 || !contents.isString()) {
        check.problem = "签名没有字节范围或签名内容";
        return;
    }
    long long r[4] = {};
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = range.getArrayItem(i);
        if (!n.isInteger() || n.getIntValue() < 0) {
            check.problem = "签名的字节范围无效";
            return;
        }
        r[i] = n.getIntValue();
    }
    const auto size = static_cast<long long>(file.size());
    // The length is compared with size - r[2] rather than adding r[2] + r[3], which could overflow
    // on huge numbers. For a 50000-byte file, 0 1000 33770 16230 passes, since 16230 <= 50000 -
    // 33770. The array accesses and Covered below rely on this test.
    const bool inFile = r[0] == 0 && r[1] <= r[2] && r[2] <= size && r[3] <= size - r[2];
    if (!inFile) {
        check.problem = "签名的字节范围超出文件";
        return;
    }
    const auto gapStart = static_cast<std::size_t>(r[1]);
    const auto gapEnd = static_cast<std::size_t>(r[2]);
    // Only the hex string of /Contents may be left out, and nothing may
    // follow the second range.
    const bool gapIsContents = gapEnd - gapStart >= 2 && file[gapStart] == '<' && file[gapEnd - 1] == '>';
    // An update appended to a signed file leaves the digest matching but fails here: ranges ending
    // at 50000 in a file grown to 50500 do not reach its end.
    check.coversWholeFile = gapIsContents && r[2] + r[3] == size;

    const std::string der = contents.getStringValue();
    const auto* derBytes = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = derBytes;
    // Trailing zero padding after the DER is allowed.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) {
        ERR_clear_error();
        check.problem = "签名内容不是 CMS 签名";
        return;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        check.problem = "签名内容应有且只有一个签名人";
        return;
    }
    // Links the signer entry to its certificate among those embedded; until then
    // CMS_SignerInfo_get0_algs yields no signer. If none matches, `signer` stays null and the
    // subject stays empty.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    ERR_clear_error();
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    if (signer != nullptr) {
        check.signer = Describe(signer).subject;
        check.siteCertificate = trusted != nullptr && X509_cmp(signer, trusted) == 0;
    }
    // The -1 starts the search at the first attribute. Signer and time are filled in before the
    // signature is verified, so they prove nothing unless digestMatches turns out true.
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (at >= 0) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, at);
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value != nullptr && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)) {
            check.signingTime = UtcText(value->value.asn1_string);
        }
    }
    // The signed length r[3] is passed on so that appended bytes do not spoil the digest, which
    // lets the messages below tell a changed file from an extended one.
    const Bytes covered = Covered(file, gapStart, gapEnd, static_cast<std::size_t>(r[3]));
    // The BIO reads straight from `covered` without copying, so `covered` must outlive it.
    BioPtr data(BIO_new_mem_buf(covered.data(), static_cast<int>(covered.size())));
    // The certificate's trust is ours to judge (the site's certificate,
    // often self-signed): only the signature and the digest here.
    check.digestMatches = data && CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_DETACHED) == 1;
    ERR_clear_error();
    // Only the gravest finding is reported: a broken signature makes the other two flags
    // meaningless, and coverage comes before whose certificate it is.
    if (!check.digestMatches) {
        check.problem = "文件在签名后被改动（摘要或签名不符）";
    } else if (!check.coversWholeFile) {
        check.problem = "签名后文件又被追加或改动，签名未覆盖整个文件";
    } else if (!check.siteCertificate) {
        check.problem = "签名人证书不是本站的证书";
    }
}

// QPDF reads objects from this memory on demand, so the bytes behind `pdf` must stay alive as long
// as the returned document. The file name is only a label for QPDF's messages.
Result<std::unique_ptr<QPDF>> Parse(std::span<const std::uint8_t> pdf) {
    auto doc = std::make_unique<QPDF>();
    doc->setSuppressWarnings(true);
    try {
        doc->processMemoryFile("report.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    } catch (const std::exception& e) {
        return std::string("不是可读的 PDF 文件：") + e.what();
    }
    return doc;
}

}  // namespace

Result<Bytes> SignPdf(std::span<const std::uint8_t> pdf, const SiteKey& key, const PdfSignatureFields& fields) {
    auto parsed = Parse(pdf);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    QPDF& doc = *std::get<std::unique_ptr<QPDF>>(parsed);
    Bytes out;
    try {
        // The raw search also catches a signature dictionary that no form field leads to. One left
        // in would also break the test further down that /ByteRange occurs exactly once.
        if (!SignatureFields(doc).empty() || Find(pdf, "/ByteRange") != std::string::npos) {
            return std::string("PDF 已带数字签名，不能再次签名");
        }
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc).getAllPages();
        if (pages.empty()) {
            return std::string("PDF 没有页面");
        }
        QPDFObjectHandle page = pages.front().getObjectHandle();

        QPDFObjectHandle signature = QPDFObjectHandle::newDictionary();
        signature.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
        signature.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
        signature.replaceKey("/SubFilter", QPDFObjectHandle::newName("/adbe.pkcs7.detached"));
        // The first range starts at 0, so only the other three numbers need room: the first
        // length, the second offset and the second length.
        std::vector<QPDFObjectHandle> placeholder = {QPDFObjectHandle::newInteger(0)};
        for (int i = 0; i < 3; ++i) placeholder.push_back(QPDFObjectHandle::newInteger(kRangePlaceholder));
        signature.replaceKey("/ByteRange", QPDFObjectHandle::newArray(placeholder));
        // All zero bytes: QPDF writes it as a hex string, the place the
        // signature goes.
        signature.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(kContentsBytes, '\0')));
        // This is only the dictionary's stated time. The signing time among the signed attributes
        // is set by OpenSSL from the clock, so the two differ when the caller passes its own
        // `when`.
        signature.replaceKey("/M", QPDFObjectHandle::newString(PdfDate(fields.when != 0 ? fields.when
                                                                                         : std::time(nullptr))));
        signature.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(fields.name));
        signature.replaceKey("/Reason", QPDFObjectHandle::newUnicodeString(fields.reason));
        if (!fields.location.empty()) {
            signature.replaceKey("/Location", QPDFObjectHandle::newUnicodeString(fields.location));
        }
        // Made indirect so that the widget's /V can refer to it as an object of its own.
        QPDFObjectHandle signatureRef = doc.makeIndirectObject(signature);

        QPDFObjectHandle widget = QPDFObjectHandle::newDictionary();
        widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        widget.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
        widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString("Signature1"));
        widget.replaceKey("/V", signatureRef);
        widget.replaceKey("/F", QPDFObjectHandle::newInteger(132));  // hidden and locked
        // A rectangle of zero width and height gives the field no area on the page.
        widget.replaceKey("/Rect", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(
                                       4, QPDFObjectHandle::newInteger(0))));
        widget.replaceKey("/P", page);
        QPDFObjectHandle widgetRef = doc.makeIndirectObject(widget);

        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            annots = QPDFObjectHandle::newArray();
            page.replaceKey("/Annots", annots);
        }
        // `annots` is a handle to the array the page holds, so appending changes the page itself,
        // whether the array was there before or has just been added.
        annots.appendItem(widgetRef);

        QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
        form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widgetRef}));
        // 3 sets both flag bits: 1 says that signatures exist, 2 that the file may only be
        // extended by appending.
        form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
        doc.getRoot().replaceKey("/AcroForm", form);

        QPDFWriter writer(doc);
        writer.setOutputMemory();
        // The signature dictionary must be plain text in the file, not in
        // a compressed object stream, for its placeholders to be patched.
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (const std::exception& e) {
        return std::string("PDF 无法签名：") + e.what();
    }

    // The placeholders, each exactly once in the written file.
    const std::string contentsHex = "<" + std::string(kContentsBytes * 2, '0') + ">";
    // Offsets are taken from the written bytes, because they are unknown until QPDF has laid out
    // the file. A second match would leave it unclear which place to patch, so it is refused.
    const std::size_t gapStart = Find(out, contentsHex);
    const std::size_t rangeKey = Find(out, "/ByteRange");
    if (gapStart == std::string::npos || Find(out, contentsHex, gapStart + 1) != std::string::npos ||
        rangeKey == std::string::npos || Find(out, "/ByteRange", rangeKey + 1) != std::string::npos) {
        return std::string("PDF 无法签名：签名占位未找到");
    }
    // The gap includes both angle brackets: 32768 digits plus 2 make 32770 bytes, so a gap
    // starting at 1000 ends at 33770.
    const std::size_t gapEnd = gapStart + contentsHex.size();
    const std::size_t open = Find(out, "[", rangeKey);
    const std::size_t close = Find(out, "]", rangeKey);
    // Find gives npos, the largest value, when the placeholder is absent, so the last comparison
    // catches both a missing number and one beyond the bracket.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        Find(out, std::to_string(kRangePlaceholder), open) > close) {
        return std::string("PDF 无法签名：字节范围占位未找到");
    }
    // With the gap at 1000 to 33770 in a 50000-byte file this is "[0 1000 33770 16230". The
    // closing bracket already in the file is kept.
    std::string range = "[0 " + std::to_string(gapStart) + " " + std::to_string(gapEnd) + " " +
                        std::to_string(out.size() - gapEnd);
    const std::size_t width = close - open;  // without the ']'
    if (range.size() > width) {
        return std::string("PDF 无法签名：文件过大");
    }
    // Padding with spaces to the placeholder's exact width keeps later bytes where they are.
    // Otherwise the offsets just computed and the file's cross-reference table would be wrong.
    range.append(width - range.size(), ' ');
    std::copy(range.begin(), range.end(), out.begin() + static_cast<std::ptrdiff_t>(open));

    // The ranges must already be patched in, as they lie inside the covered bytes. From here on
    // only the gap may change.
    auto cms = CmsSignature(key, Covered(out, gapStart, gapEnd));
    if (auto* error = std::get_if<std::string>(&cms)) {
        return "PDF 无法签名：" + *error;
    }
    const Bytes& der = std::get<Bytes>(cms);
    if (der.size() > kContentsBytes) {
        return std::string("PDF 无法签名：签名超出预留的空间");
    }
    const std::string hex = Hex(der.data(), der.size());
    // Starts after the opening bracket. A 2000-byte signature fills 4000 digits; the other 28768
    // stay '0' and decode to zero bytes after the DER, which the parser in Check does not reach.
    std::copy(hex.begin(), hex.end(), out.begin() + static_cast<std::ptrdiff_t>(gapStart + 1));
    return out;
}

std::optional<Bytes> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set badbit, so this catches real read errors only. An
    // empty file gives empty bytes, not nothing.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> SignPdfFile(const std::string& path, const SiteKey& key,
                                       const PdfSignatureFields& fields) {
    const auto bytes = ReadFileBytes(path);
    if (!bytes) {
        return "无法读取 " + path;
    }
    auto signedPdf = SignPdf(*bytes, key, fields);
    if (auto* error = std::get_if<std::string>(&signedPdf)) {
        return *error;
    }
    const Bytes& out = std::get<Bytes>(signedPdf);
    // Beside the target, so that the rename stays within one file system, where it replaces the
    // file in a single step.
    const std::string temporary = path + ".sign-" + std::to_string(::getpid());
    // O_EXCL makes the open fail if that name already exists, rather than overwriting another
    // file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return "无法写入 " + path + "：" + std::strerror(errno);
    }
    std::size_t done = 0;
    // write may take only part of the data or be interrupted by a signal, so the loop carries on
    // from `done`. Any other error, or a zero count, ends it short.
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete contents.
    const bool whole = done == out.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return "无法写入 " + path;
    }
    return std::nullopt;
}

// With a null `trusted` no signature is valid, since siteCertificate stays false. An exception in
// the middle of the loop discards the results gathered so far and returns an error.
Result<std::vector<PdfSignatureCheck>> VerifyPdf(std::span<const std::uint8_t> pdf, const X509* trusted) {
    auto parsed = Parse(pdf);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    QPDF& doc = *std::get<std::unique_ptr<QPDF>>(parsed);
    std::vector<PdfSignatureCheck> checks;
    try {
        for (QPDFObjectHandle field : SignatureFields(doc)) {
            PdfSignatureCheck check;
            check.fieldName = Utf8Of(field.getKey("/T"));
            QPDFObjectHandle value = field.getKey("/V");
            // An empty signature field is still listed, with a problem set, so the caller sees
            // that it exists.
            if (!value.isDictionary()) {
                check.problem = "签名域未签名";
            } else {
                Check(check, pdf, value, trusted);
            }
            checks.push_back(std::move(check));
        }
    } catch (const std::exception& e) {
        return std::string("不是可读的 PDF 文件：") + e.what();
    }
    return checks;
}

std::optional<std::string> PdfXmpMetadata(std::span<const std::uint8_t> pdf) {
    auto parsed = Parse(pdf);
    if (std::holds_alternative<std::string>(parsed)) {
        return std::nullopt;
    }
    QPDF& doc = *std::get<std::unique_ptr<QPDF>>(parsed);
    try {
        QPDFObjectHandle metadata = doc.getRoot().getKey("/Metadata");
        if (!metadata.isStream()) {
            return std::nullopt;
        }
        // Returns the stream with its filters decoded. A stream QPDF cannot decode throws and ends
        // as nothing, like a missing one.
        std::shared_ptr<Buffer> data = metadata.getStreamData();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Result<std::vector<PdfSignatureCheck>> VerifyPdfFile(const std::string& path, const X509* trusted) {
    const auto bytes = ReadFileBytes(path);
    if (!bytes) {
        return "无法读取 " + path;
    }
    return VerifyPdf(*bytes, trusted);
}

}  // namespace ravex::signing
