// The site key: the private key and X.509 certificate this installation
// signs with (the archive's checkpoints, the reports). Kept in one folder as
// two PEM files:
//   site-key.pem   the private key, PKCS#8, mode 0600 (refused otherwise)
//   site-cert.pem  the certificate, then any chain certificates, 0644
// Both are written under a temporary name and renamed, never over an
// existing file. No Qt; OpenSSL 3's libcrypto.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <openssl/types.h>

namespace ravex::signing {

using Bytes = std::vector<std::uint8_t>;

// A value, or the text that says why there is none (Chinese, for the operator).
template <typename T>
using Result = std::variant<T, std::string>;

inline constexpr char kKeyFileName[] = "site-key.pem";
inline constexpr char kCertFileName[] = "site-cert.pem";

// The folder of the site key and the paths of its files.
struct SiteKeyFiles {
    std::string dir;

    std::string KeyPath() const { return dir + "/" + kKeyFileName; }
    std::string CertPath() const { return dir + "/" + kCertFileName; }
};

// $RAVEXTOOL_KEY_DIR if set, else $XDG_CONFIG_HOME/ravextool/keys, else
// ~/.config/ravextool/keys.
std::string DefaultKeyDir();

// Makes a new ECDSA P-256 key and a self-signed certificate for it, valid 10
// years from now, keyUsage digitalSignature and nonRepudiation, a random
// serial, subject CN=`commonName` (required) and O=`organisation` (left out
// when empty), UTF-8. Makes the folder (0700) where it is missing. Refuses
// when either file is there already; the message names it. Nothing on
// success, else why not (and no file is left behind).
std::optional<std::string> InitSiteKey(const std::string& dir, const std::string& commonName,
                                       const std::string& organisation);

// Takes the key, its certificate and the chain from the PKCS#12 file
// `p12Path` into `dir`, with the same file rules as InitSiteKey. Refuses a
// wrong passphrase, a file without a key or without a certificate that
// matches it, a key other than RSA or EC, and a certificate with a keyUsage
// extension that lacks digitalSignature. The passphrase is never kept, shown
// or put into a message.
std::optional<std::string> ImportPkcs12(const std::string& dir, const std::string& p12Path,
                                        std::string_view passphrase);

// A loaded site key: the private key, its certificate and the chain after it.
// Owns them; moves, never copies.
class SiteKey {
public:
    SiteKey(SiteKey&& other) noexcept;
    SiteKey& operator=(SiteKey&& other) noexcept;
    SiteKey(const SiteKey&) = delete;
    SiteKey& operator=(const SiteKey&) = delete;
    ~SiteKey();

    // A SHA-256 signature of `data` with the key: DER ECDSA-Sig-Value for an
    // EC key, PKCS#1 v1.5 for RSA. An error text only where OpenSSL fails.
    Result<Bytes> Sign(std::span<const std::uint8_t> data) const;
    Result<Bytes> Sign(std::string_view data) const;

    // The certificate as PEM (without the chain), and with the chain after it.
    std::string CertificatePem() const;
    std::string CertificateChainPem() const;

    // Borrowed; valid while this SiteKey lives (for the CMS signature of a PDF).
    EVP_PKEY* Key() const { return key_; }
    X509* Certificate() const { return cert_; }
    const std::vector<X509*>& Chain() const { return chain_; }

    // Where it was loaded from.
    const SiteKeyFiles& Files() const { return files_; }

private:
    friend Result<SiteKey> LoadSiteKey(const std::string& dir);
    SiteKey(SiteKeyFiles files, EVP_PKEY* key, X509* cert, std::vector<X509*> chain);
    void Release();

    SiteKeyFiles files_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::vector<X509*> chain_;
};

// The site key of `dir`. Refuses a key file that group or others may read or
// write ("密钥文件的权限必须是 0600：…"), a key that is not the certificate's,
// a file that is not there ("尚未设置站点密钥，请先运行 ravexctl keys init…"),
// and files that are no PEM key or certificate.
Result<SiteKey> LoadSiteKey(const std::string& dir);

// Whether `signature` is a SHA-256 signature of `data` by the key of the
// certificate (`certPem`: its first certificate). False for anything that
// cannot be read.
bool VerifySignature(const X509* cert, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);
bool VerifySignature(const X509* cert, std::string_view data, std::span<const std::uint8_t> signature);
bool VerifySignature(std::string_view certPem, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t> signature);
bool VerifySignature(std::string_view certPem, std::string_view data, std::span<const std::uint8_t> signature);

// SHA-256 of the certificate's DER, lowercase hex (64 characters).
std::string CertificateFingerprint(const X509* cert);

// What `keys show` tells of a certificate.
struct CertificateDescription {
    std::string subject;      // UTF-8: "CN=…, O=…"
    std::string issuer;       // the same form; the subject for a self-signed one
    std::string notBefore;    // UTC, "YYYY-MM-DD HH:MM:SS"
    std::string notAfter;
    std::string serial;       // hex
    std::string fingerprint;  // CertificateFingerprint
    std::string algorithm;    // of its key: "ECDSA P-256", "RSA 3072"
    int chainLength = 0;      // certificates after it in the file
};
CertificateDescription Describe(const SiteKey& key);
CertificateDescription Describe(const X509* cert);

// One line: "CN=…, O=…（2027-01-02 21:00:00 UTC 至 2037-01-02 21:00:00 UTC）".
std::string ShortDescription(const CertificateDescription& d);

}  // namespace ravex::signing
