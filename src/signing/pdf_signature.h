// The digital signature of a finished PDF: a detached CMS (PKCS#7) signature
// by the site key over the file's byte ranges, in a signature field
// (SubFilter adbe.pkcs7.detached, SHA-256, the certificate and its chain
// embedded, the signing time signed). The file is read and written again by
// QPDF, which leaves the placeholder /Contents and /ByteRange for the
// signature to be patched into; OpenSSL's CMS makes and checks the signature.
// No Qt.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signing/site_key.h"

namespace ravex::signing {

// What the signature dictionary says besides the signature.
struct PdfSignatureFields {
    std::string name;      // /Name: the signer's full name (UTF-8)
    std::string reason;    // /Reason: the meaning of the signature
    std::string location;  // /Location; left out when empty
    std::time_t when = 0;  // /M, in the PC's zone; 0: now
};

// `pdf` signed with `key`: the whole file rewritten with a signature field
// (an invisible widget on page 1, AcroForm /SigFlags 3). Refuses a file that
// is no PDF, that has no page or that is signed already (rewriting it would
// break that signature).
Result<Bytes> SignPdf(std::span<const std::uint8_t> pdf, const SiteKey& key, const PdfSignatureFields& fields);
// The file at `path` signed in place: the signed file is written under a
// temporary name and renamed over it, so it is either the old file or the
// signed one. Nothing on success, else why not.
std::optional<std::string> SignPdfFile(const std::string& path, const SiteKey& key,
                                       const PdfSignatureFields& fields);

// One signature field of a PDF, checked.
struct PdfSignatureCheck {
    std::string fieldName;    // /T of the field
    std::string name;         // /Name of the signature, UTF-8
    std::string reason;       // /Reason
    std::string signer;       // the signer certificate's subject, "CN=…, O=…"
    std::string signingTime;  // the signed signing time, UTC "YYYY-MM-DD HH:MM:SS"; empty: none
    // The CMS signature is sound and its digest is that of the byte ranges.
    bool digestMatches = false;
    // The byte ranges are the whole file but the /Contents string: nothing
    // was appended after signing (an incremental update would be allowed by
    // other readers, never by us).
    bool coversWholeFile = false;
    // The signer's certificate is the trusted one given.
    bool siteCertificate = false;
    std::string problem;  // what is wrong, for the operator; empty when valid

    bool Valid() const { return digestMatches && coversWholeFile && siteCertificate; }
};

// Every signature field of `pdf`, in the order of the form's fields, each
// checked against `trusted` (the site's certificate). An empty list for a
// PDF without signatures; an error for bytes that are no PDF.
Result<std::vector<PdfSignatureCheck>> VerifyPdf(std::span<const std::uint8_t> pdf, const X509* trusted);
Result<std::vector<PdfSignatureCheck>> VerifyPdfFile(const std::string& path, const X509* trusted);

// The document's XMP metadata packet (the catalog's /Metadata stream),
// nothing where there is none or the bytes are no PDF.
std::optional<std::string> PdfXmpMetadata(std::span<const std::uint8_t> pdf);

// The file's bytes; nothing when it cannot be read.
std::optional<Bytes> ReadFileBytes(const std::string& path);

}  // namespace ravex::signing
