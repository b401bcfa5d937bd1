/*
 * Makes or imports one signing key with its certificate, installs the pair as PEM files, loads it
 * back, and signs, verifies and describes with it. Creation and import both build the PEM texts in
 * memory and finish in InstallFiles, which writes temporaries and then renames them. Loading goes
 * the other way: the key file's mode is checked, the key is read, then the certificates, and the
 * pair must match before a SiteKey takes ownership. Failures travel as operator-facing text, in an
 * optional where empty means success or as the string side of a Result. OpenSSL's per-thread error
 * queue is shared by these steps, so it is drained for a message or cleared where an error is
 * expected.
 */
#include "signing/site_key.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace ravex::signing {

namespace {

// Certificates have no room for more (ub-common-name, ub-organization-name).
constexpr std::size_t kMaxNameCharacters = 64;
// A key or certificate file larger than this is no site key.
constexpr std::size_t kMaxPemBytes = 1 << 20;
// Added to the calendar year in SelfSigned, not counted in days, so the certificate ends on the
// same date and hour it began.
constexpr int kValidYears = 10;

// These deleters let unique_ptr own OpenSSL objects, so the many early returns with an error text
// free whatever had been made up to that point.
struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, ExtFree>;

// Text that held key material: wiped before its memory is given back.
class WipedText {
public:
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { Wipe(); }
    void Wipe() {
        // Growing to the full capacity first brings the whole buffer under size(), so the cleanse
        // also reaches bytes left behind by a longer earlier text. No reallocation happens, since
        // the capacity is already there.
        text_.resize(text_.capacity());
        OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }
    // Hands out the string itself for filling. A copy made from it is an ordinary string and is
    // not wiped.
    std::string& Text() { return text_; }

private:
    std::string text_;
};

// OpenSSL's reason for the newest error in its queue, which it empties.
std::string OpensslReason() {
    unsigned long last = 0;
    // ERR_get_error takes the oldest entry first, so the last one seen is the newest. Emptying the
    // queue also keeps an old entry from being reported as the reason for some later failure.
    while (const unsigned long e = ERR_get_error()) {
        last = e;
    }
    if (last == 0) {
        return "未知原因";
    }
    // Null when OpenSSL has no text for the code; the bare number is shown then.
    const char* reason = ERR_reason_error_string(last);
    return reason != nullptr ? reason : "错误 " + std::to_string(last);
}

std::string Errno(int error) { return std::strerror(error); }

std::string Octal(mode_t mode) {
    char text[8];
    // Keeps the permission bits and the set-id and sticky bits, and drops the file type. A regular
    // file's st_mode of 0100640 gives "0640"; the longest result, such as "04755", fits with its
    // NUL.
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string NotSetUp(const std::string& path) {
    return "尚未设置站点密钥，请先运行 ravexctl keys init（找不到 " + path + "）";
}

// Whether `text` is one line of UTF-8 of 1 to kMaxNameCharacters characters.
std::optional<std::string> CheckName(const std::string& text, const char* what) {
    // Returns nothing for a good name, otherwise a message that begins with `what`, the label of
    // the field being checked.
    if (text.empty()) {
        return std::string(what) + "不能为空";
    }
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the sequence. 中 is E4 B8 AD: 0xE4 >> 4 is 0xE, so 3
        // bytes. A stray continuation byte such as 0xAD matches no case and gives 0, which is
        // refused.
        const int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length test must come before the loop below, which would otherwise read past the end
        // when a sequence is cut short.
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            return std::string(what) + "不是 UTF-8 文字";
        }
        for (int k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
                return std::string(what) + "不是 UTF-8 文字";
            }
        }
        // Refuses line breaks, tabs and the other ASCII control characters. Lead bytes of longer
        // sequences are 0xC0 or above, so they pass this test.
        if (c < 0x20 || c == 0x7F) {
            return std::string(what) + "只能是一行文字";
        }
        i += static_cast<std::size_t>(length);
        ++characters;
    }
    // Counted in characters, not bytes: 64 Chinese characters of 3 bytes are 192 bytes and still
    // pass.
    if (characters > kMaxNameCharacters) {
        return std::string(what) + "最多 " + std::to_string(kMaxNameCharacters) + " 个字符";
    }
    return std::nullopt;
}

// The key types the site signs with: what a PDF signature and the checkpoints take.
bool IsUsableKeyType(const EVP_PKEY* key) {
    // Ed25519 and RSA-PSS keys have type ids of their own and so are refused. Sign and
    // VerifySignature both name SHA-256 as the digest, which an Ed25519 key would not accept.
    const int type = EVP_PKEY_get_base_id(key);
    return type == EVP_PKEY_RSA || type == EVP_PKEY_EC;
}

std::string KeyAlgorithm(const EVP_PKEY* key) {
    if (key == nullptr) {
        return "";
    }
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA) {
        return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    }
    if (type == EVP_PKEY_EC) {
        char group[64] = {};
        std::size_t length = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1) {
            // OpenSSL names the curve "prime256v1"; going through its NID gives the NIST name, so
            // the text reads "ECDSA P-256". A curve without a NIST name keeps OpenSSL's own.
            const char* nist = EC_curve_nid2nist(OBJ_txt2nid(group));
            return std::string("ECDSA ") + (nist != nullptr ? nist : group);
        }
        return "ECDSA";
    }
    const char* name = OBJ_nid2sn(type);
    return name != nullptr ? name : "未知";
}

// What a memory BIO holds, as text.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The pointer belongs to the BIO, so the bytes are copied out. An empty BIO takes the other
    // branch, which does not touch the pointer.
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// --- the files -------------------------------------------------------------------

// Makes `dir` and its missing parents; the folders it makes are 0700, and
// the key folder itself is made 0700 where it was wider.
std::optional<std::string> MakeKeyDir(const std::string& dir) {
    if (dir.empty()) {
        return "密钥目录不能为空";
    }
    // Starts at 1 to skip the root slash. For "/a/b/keys" the loop makes "/a" and "/a/b", and the
    // mkdir after it makes the last folder. A folder that exists already answers EEXIST, which
    // counts as success.
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
        const std::string parent = dir.substr(0, at);
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return "无法创建密钥目录 " + parent + "：" + Errno(errno);
        }
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return "无法创建密钥目录 " + dir + "：" + Errno(errno);
    }
    // EEXIST is also the answer when a plain file has the name, so what is there is looked at
    // before it is used. stat follows links, so a link to a folder is accepted.
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "密钥目录不是目录：" + dir;
    }
    // Looks at the group and other bits alone: 0755 & 077 is 055, so that folder is narrowed,
    // while one at 0700 or 0500 is left as it is.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        return "无法把密钥目录设为 0700：" + dir + "：" + Errno(errno);
    }
    return std::nullopt;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from `done`. A signal
        // before anything was written is retried, and a result of 0 counts as failure so the loop
        // cannot spin.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file of `bytes` in `dir` under a temporary name, `mode` from its
// creation on (mkostemp makes it 0600 with O_EXCL; umask never widens it):
// its path in `path`, synced; or why not.
std::optional<std::string> WriteTemporary(const std::string& dir, const char* name, const std::string& bytes,
                                          mode_t mode, std::string& path) {
    // The temporary file sits in the target folder itself, because PlaceNew's rename and link both
    // need source and target on one file system. mkostemp fills in the X's in place, so `path`
    // then holds the real name.
    path = dir + "/." + name + ".XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return "无法在 " + dir + " 中写入：" + Errno(errno);
    }
    // Synced before it gets its final name, so that after a crash the name does not stand for a
    // file whose bytes had not reached the disk.
    const bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    // Kept at once, because close and unlink below may change errno.
    const int error = errno;
    // close comes first in the condition so that the descriptor is closed even when an earlier
    // step failed. Its own failure counts too, since a file system may report a write error this
    // late.
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        return "无法写入 " + dir + "/" + name + "：" + Errno(ok ? errno : error);
    }
    return std::nullopt;
}

// Gives the temporary file its name, never over a file that has it.
std::optional<std::string> PlaceNew(const std::string& temporary, const std::string& path) {
    // The kernel checks for an existing name and renames in one step, so two runs at the same time
    // cannot overwrite each other's file; an lstat followed by a plain rename could. The temporary
    // name is removed on each way out of this function.
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    int error = errno;
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        if (link(temporary.c_str(), path.c_str()) == 0) {
            unlink(temporary.c_str());
            return std::nullopt;
        }
        error = errno;
    }
    unlink(temporary.c_str());
    if (error == EEXIST) {
        return "文件已存在，不会覆盖：" + path;
    }
    return "无法写入 " + path + "：" + Errno(error);
}

// Makes the new or removed names in the folder last through a crash; fsync on the files covers
// their contents, not their names. Done as best it can be: a failure here is not reported.
void SyncDir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::optional<std::string> RefuseExisting(const SiteKeyFiles& files) {
    struct stat st{};
    // lstat, so that a dangling link counts as an existing file. This early check gives a clear
    // message before any work is done; PlaceNew is what holds the rule if a file appears in the
    // meantime.
    if (lstat(files.KeyPath().c_str(), &st) == 0) {
        return "站点密钥已存在：" + files.KeyPath() + "（不会覆盖；要换新密钥，请先把它移走）";
    }
    if (lstat(files.CertPath().c_str(), &st) == 0) {
        return "站点证书已存在：" + files.CertPath() + "（不会覆盖；要换新密钥，请先把它移走）";
    }
    return std::nullopt;
}

// Writes the key (0600) and the certificate file (0644) into `dir`, each
// whole or not at all; neither replaces a file. On failure neither is left.
std::optional<std::string> InstallFiles(const std::string& dir, const std::string& keyPem, const std::string& certPem) {
    const SiteKeyFiles files{dir};
    if (auto refused = RefuseExisting(files)) {
        return refused;
    }
    if (auto failed = MakeKeyDir(dir)) {
        return failed;
    }
    std::string certTemp;
    std::string keyTemp;
    // Both files are fully written before either gets its name, so a full disk is met while there
    // are only temporaries to remove.
    if (auto failed = WriteTemporary(dir, kCertFileName, certPem, 0644, certTemp)) {
        return failed;
    }
    if (auto failed = WriteTemporary(dir, kKeyFileName, keyPem, 0600, keyTemp)) {
        unlink(certTemp.c_str());
        return failed;
    }
    // The certificate goes first and the key last, so a key in its place has its certificate
    // beside it. If the run is cut off between the two, LoadSiteKey finds no key file and reports
    // that the site key is not set up.
    if (auto failed = PlaceNew(certTemp, files.CertPath())) {
        unlink(keyTemp.c_str());
        return failed;
    }
    if (auto failed = PlaceNew(keyTemp, files.KeyPath())) {
        unlink(files.CertPath().c_str());  // ours, placed a moment ago
        SyncDir(dir);
        return failed;
    }
    SyncDir(dir);
    return std::nullopt;
}

// The PKCS#8 PEM of `key` (unencrypted: the file's mode protects it), in
// memory that is wiped when freed.
std::optional<std::string> KeyPem(EVP_PKEY* key, WipedText& out) {
    // A secure-memory BIO, which cleanses its buffer when freed; an ordinary memory BIO would not
    // promise that for the key.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return "无法写出私钥：" + OpensslReason();
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // Reserving the exact size first lets the copy land in one buffer, the one that WipedText
    // later wipes.
    out.Text().reserve(static_cast<std::size_t>(length));
    out.Text().assign(data, static_cast<std::size_t>(length));
    return std::nullopt;
}

// Writes the certificate first and the chain after it. LoadSiteKey depends on this order: it takes
// the first certificate as the key's own. `out` is set only on success.
std::optional<std::string> CertPem(const X509* cert, const std::vector<X509*>& chain, std::string& out) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return "无法写出证书：" + OpensslReason();
    }
    for (X509* c : chain) {
        if (PEM_write_bio_X509(bio.get(), c) != 1) {
            return "无法写出证书：" + OpensslReason();
        }
    }
    out = BioText(bio.get());
    return std::nullopt;
}

// A file of at most kMaxPemBytes, opened by the caller.
std::optional<std::string> ReadFd(int fd, const std::string& path, std::string& out) {
    // May hold key bytes, so it is cleansed on each way out. It is used for the certificate file
    // as well, where that costs little.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved before the cleanse and the building of the message, either of which might
            // change errno.
            const int error = errno;
            OPENSSL_cleanse(buffer, sizeof buffer);
            return "无法读取 " + path + "：" + Errno(error);
        }
        if (n == 0) {
            break;
        }
        // Checked before appending, so `out` stays within the limit: a file of exactly 1048576
        // bytes passes, one byte more is refused. The limit also keeps the size within the int
        // that LoadSiteKey passes to BIO_new_mem_buf.
        if (out.size() + static_cast<std::size_t>(n) > kMaxPemBytes) {
            OPENSSL_cleanse(buffer, sizeof buffer);
            return "文件太大，不是站点密钥：" + path;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    return std::nullopt;
}

// A PEM key file that asks for a passphrase is refused rather than prompted for.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Empties the vector as well, so a second call, as from Release on a moved-from SiteKey, finds
// nothing left to free.
void FreeAll(std::vector<X509*>& certs) {
    for (X509* c : certs) {
        X509_free(c);
    }
    certs.clear();
}

// Every certificate of a PEM text, in its order.
std::vector<X509*> ReadCertificates(std::string_view pem) {
    // Raw pointers that the caller owns and must free or hand on. An empty result means that
    // nothing could be read.
    std::vector<X509*> certs;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    while (bio) {
        X509* c = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr);
        // A certificate that cannot be decoded ends the reading just as the end of the text does;
        // those read before it are still returned.
        if (c == nullptr) {
            break;
        }
        certs.push_back(c);
    }
    ERR_clear_error();  // the end of the text reads as "no start line"
    return certs;
}

std::string Hex(const unsigned char* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, so 0xAF gives "af".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::string NameText(const X509_NAME* name) {
    // Two flags are taken out of the one-line style below: ESC_MSB, which would turn non-ASCII
    // bytes into backslash escapes, and SPC_EQ, which would give "CN = …" with spaces.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || name == nullptr) {
        return "";
    }
    // "CN=…, O=…", UTF-8 as it is: an organisation's name is often Chinese.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    return BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test matters: ASN1_TIME_to_tm fills in the current time for a null pointer, so a
    // missing date would show as now. The result is in UTC.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return "";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::optional<std::string> AddExtension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
    // `value` is in the syntax of OpenSSL's configuration files, where a leading "critical," marks
    // the extension critical. X509_add_ext stores a copy, so the pointer here still frees its own.
    ExtPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        return "无法生成证书：" + OpensslReason();
    }
    return std::nullopt;
}

// The self-signed certificate of `key`.
Result<X509Ptr> SelfSigned(EVP_PKEY* key, const std::string& commonName, const std::string& organisation) {
    // The order below matters: names and public key go in before the extensions, and the signature
    // comes last because it covers everything else.
    X509Ptr cert(X509_new());
    BnPtr serial(BN_new());
    if (!cert || !serial || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        // 159 random bits with the top one set: positive, never 0, at most 20 octets.
        BN_rand(serial.get(), 159, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return "无法生成证书：" + OpensslReason();
    }
    // One reading of the clock serves both dates. Begun at 2026-03-10 08:00:00 UTC, the
    // certificate ends at 2036-03-10 08:00:00 UTC; gmtime_r and timegm keep the local time zone
    // out of it.
    std::time_t now = std::time(nullptr);
    std::tm until{};
    gmtime_r(&now, &until);
    until.tm_year += kValidYears;  // 29 February becomes 1 March
    if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(cert.get()), timegm(&until)) == nullptr) {
        return "无法生成证书：" + OpensslReason();
    }
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The -1 appends the entry and the 0 puts it in a part of its own, so CN comes before O.
    // MBSTRING_UTF8 tells OpenSSL how to read the bytes, which CheckName has gone through
    // beforehand.
    const auto add = [name](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    // The issuer is copied from the subject, so it is set after both entries are in; set earlier,
    // it would lack them and the certificate would not name itself as its issuer.
    if (!add("CN", commonName) || (!organisation.empty() && !add("O", organisation)) ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1) {
        return "无法生成证书：" + OpensslReason();
    }
    X509V3_CTX ctx;
    // Issuer and subject are the same certificate here. The "hash" value below is computed from
    // the subject's public key, so X509_set_pubkey must have run by now.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                                     std::pair{NID_key_usage, "critical,digitalSignature,nonRepudiation"},
                                     std::pair{NID_subject_key_identifier, "hash"}}) {
        if (auto failed = AddExtension(cert.get(), ctx, nid, value)) {
            return *failed;
        }
    }
    // Returns the size of the signature, with 0 for failure, hence the test against 0 rather than
    // 1. A later change to the certificate's contents would make the signature wrong.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        return "无法生成证书：" + OpensslReason();
    }
    return cert;
}

// The legacy provider, loaded the first time a file needs it, and with it the
// default one (loading one provider explicitly unloads the implicit default).
bool LegacyProviderLoaded() {
    // A local static: loading is tried once per process, at the first call, and later calls get
    // the same outcome, a failure included. The providers stay loaded until static objects are
    // destroyed at exit.
    static const struct Providers {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        OSSL_PROVIDER* fallback = OSSL_PROVIDER_try_load(nullptr, "default", 1);
        ~Providers() {
            if (fallback != nullptr) OSSL_PROVIDER_unload(fallback);
            if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        }
    } providers;
    return providers.legacy != nullptr && providers.fallback != nullptr;
}

}  // namespace

// --- where the key lives -------------------------------------------------------------

std::string DefaultKeyDir() {
    // Taken as it stands, with nothing appended, unlike the two places below. An empty variable
    // counts as unset.
    if (const char* dir = std::getenv("RAVEXTOOL_KEY_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    // Only an absolute path is taken: with XDG_CONFIG_HOME set to "conf" the search goes on to the
    // home folder, so the key's place does not depend on the working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return std::string(config) + "/ravextool/keys";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;  // a service started without HOME
    }
    return home + "/.config/ravextool/keys";
}

// --- making and taking a key -----------------------------------------------------

std::optional<std::string> InitSiteKey(const std::string& dir, const std::string& commonName,
                                       const std::string& organisation) {
    if (auto bad = CheckName(commonName, "证书名称（CN）")) {
        return bad;
    }
    // An empty organisation is allowed and means no O entry, so CheckName, which refuses empty
    // text, must not see it.
    if (!organisation.empty()) {
        if (auto bad = CheckName(organisation, "单位名称（O）")) {
            return bad;
        }
    }
    // InstallFiles checks this again; asking here avoids making a key that could not be installed.
    if (auto refused = RefuseExisting(SiteKeyFiles{dir})) {
        return refused;
    }
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        return "无法生成密钥：" + OpensslReason();
    }
    auto cert = SelfSigned(key.get(), commonName, organisation);
    // The string side of the Result is the error; past this point std::get on the certificate side
    // cannot throw.
    if (auto* error = std::get_if<std::string>(&cert)) {
        return *error;
    }
    // Wiped by its destructor on each return below, whether installing works or not.
    WipedText keyPem;
    std::string certPem;
    if (auto failed = KeyPem(key.get(), keyPem)) {
        return failed;
    }
    if (auto failed = CertPem(std::get<X509Ptr>(cert).get(), {}, certPem)) {
        return failed;
    }
    return InstallFiles(dir, keyPem.Text(), certPem);
}

std::optional<std::string> ImportPkcs12(const std::string& dir, const std::string& p12Path,
                                        std::string_view passphrase) {
    if (auto refused = RefuseExisting(SiteKeyFiles{dir})) {
        return refused;
    }
    P12Ptr p12;
    {
        // The inner scope closes the file as soon as the structure has been decoded.
        BioPtr file(BIO_new_file(p12Path.c_str(), "rb"));
        if (!file) {
            ERR_clear_error();
            return "无法打开 PKCS#12 文件 " + p12Path + "：" + Errno(errno);
        }
        p12.reset(d2i_PKCS12_bio(file.get(), nullptr));
    }
    if (!p12) {
        ERR_clear_error();
        return "不是 PKCS#12 文件：" + p12Path;
    }
    // OpenSSL wants it ending in NUL: a copy, wiped below.
    WipedText pass;
    // Room for the closing NUL is reserved up front, so the passphrase is written into a single
    // buffer and no unwiped one is left by a reallocation.
    pass.Text().reserve(passphrase.size() + 1);
    pass.Text().assign(passphrase.data(), passphrase.size());
    const char* passText = pass.Text().c_str();
    const int passLength = static_cast<int>(pass.Text().size());
    // Checking the MAC first gives a wrong passphrase its own message instead of a general parse
    // error. PKCS#12 has two ways to encode "no passphrase", an empty string and none at all, so
    // an empty one is tried both ways. A file without a MAC goes straight to parsing.
    if (PKCS12_mac_present(p12.get()) == 1 && PKCS12_verify_mac(p12.get(), passText, passLength) != 1 &&
        !(passLength == 0 && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
        ERR_clear_error();
        return "口令不对，或 PKCS#12 文件已损坏：" + p12Path;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    bool parsed = PKCS12_parse(p12.get(), passText, &rawKey, &rawCert, &rawChain) == 1;
    if (!parsed && LegacyProviderLoaded()) {
        // Older exports encrypt with RC2 or RC4, which OpenSSL 3 keeps in its legacy provider.
        ERR_clear_error();
        parsed = PKCS12_parse(p12.get(), passText, &rawKey, &rawCert, &rawChain) == 1;
    }
    // Wiped right after its last use instead of at the end of the function; passText points into
    // this buffer and must not be used from here on.
    pass.Wipe();
    // Owned before the first return that follows, so that a failed or partial parse leaks nothing.
    PkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    std::vector<X509*> chain;
    for (int i = 0; rawChain != nullptr && i < sk_X509_num(rawChain); ++i) {
        chain.push_back(sk_X509_value(rawChain, i));
    }
    sk_X509_free(rawChain);  // the certificates are the vector's now
    // Frees the chain on each return from here on. It is declared after `chain` and so destroyed
    // before it, while the reference is still good.
    struct ChainFree {
        std::vector<X509*>& certs;
        ~ChainFree() { FreeAll(certs); }
    } chainFree{chain};
    if (!parsed) {
        return "无法读取 PKCS#12 文件 " + p12Path + "：" + OpensslReason();
    }
    if (!key) {
        return "PKCS#12 文件里没有私钥：" + p12Path;
    }
    // EVP_PKEY_eq gives 1 for equal keys, but 0 or a negative number otherwise, as for keys of
    // different types; so the test is against 1, not for truth.
    if (!cert || EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
        ERR_clear_error();
        return "PKCS#12 文件里没有与私钥相符的证书：" + p12Path;
    }
    if (!IsUsableKeyType(key.get())) {
        return "站点密钥只能是 RSA 或 ECDSA 密钥，这个是 " + KeyAlgorithm(key.get());
    }
    // A certificate without a keyUsage extension places no limit and passes. One that has it must
    // list digitalSignature: with keyEncipherment alone it is refused.
    if ((X509_get_extension_flags(cert.get()) & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(cert.get()) & KU_DIGITAL_SIGNATURE) == 0) {
        return "证书不允许数字签名（keyUsage 中没有 digitalSignature）：" +
               NameText(X509_get_subject_name(cert.get()));
    }
    WipedText keyPem;
    std::string certPem;
    if (auto failed = KeyPem(key.get(), keyPem)) {
        return failed;
    }
    // The chain is written in the order PKCS12_parse gave it; it is neither sorted nor checked
    // against the certificate.
    if (auto failed = CertPem(cert.get(), chain, certPem)) {
        return failed;
    }
    return InstallFiles(dir, keyPem.Text(), certPem);
}

// --- the loaded key ------------------------------------------------------------------

SiteKey::SiteKey(SiteKeyFiles files, EVP_PKEY* key, X509* cert, std::vector<X509*> chain)
    : files_(std::move(files)), key_(key), cert_(cert), chain_(std::move(chain)) {}

// Takes the pointers and leaves nulls behind, so the destructor of `other` frees nothing. The
// chain is cleared as well, because a moved-from vector is only promised to be valid, not empty.
SiteKey::SiteKey(SiteKey&& other) noexcept
    : files_(std::move(other.files_)),
      key_(std::exchange(other.key_, nullptr)),
      cert_(std::exchange(other.cert_, nullptr)),
      chain_(std::move(other.chain_)) {
    other.chain_.clear();
}

SiteKey& SiteKey::operator=(SiteKey&& other) noexcept {
    // Without this test a self-assignment would free the key and certificates in Release and then
    // lose them.
    if (this != &other) {
        Release();
        files_ = std::move(other.files_);
        key_ = std::exchange(other.key_, nullptr);
        cert_ = std::exchange(other.cert_, nullptr);
        chain_ = std::move(other.chain_);
        other.chain_.clear();
    }
    return *this;
}

SiteKey::~SiteKey() { Release(); }

// Leaves nulls and an empty chain, so it may run again on the same object. OpenSSL's free
// functions do nothing for null, which covers a moved-from SiteKey.
void SiteKey::Release() {
    EVP_PKEY_free(key_);
    X509_free(cert_);
    FreeAll(chain_);
    key_ = nullptr;
    cert_ = nullptr;
}

Result<Bytes> SiteKey::Sign(std::span<const std::uint8_t> data) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Signing takes two calls: the first, with no buffer, gives the largest size the signature can
    // have; the second writes it and sets `length` to the real size. For P-256 the bound is 72
    // bytes, and a signature of 70 is cut to 70 by the resize.
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
        return "签名失败：" + OpensslReason();
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
        return "签名失败：" + OpensslReason();
    }
    signature.resize(length);  // a DER ECDSA signature is often shorter than its bound
    return signature;
}

Result<Bytes> SiteKey::Sign(std::string_view data) const {
    return Sign(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string SiteKey::CertificatePem() const {
    std::string pem;
    // The message is dropped here. CertPem leaves `pem` untouched when it fails, so the caller
    // sees a failure as an empty string.
    CertPem(cert_, {}, pem);
    return pem;
}

std::string SiteKey::CertificateChainPem() const {
    std::string pem;
    CertPem(cert_, chain_, pem);
    return pem;
}

Result<SiteKey> LoadSiteKey(const std::string& dir) {
    const SiteKeyFiles files{dir};
    const std::string keyPath = files.KeyPath();
    const std::string certPath = files.CertPath();

    const int fd = open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file means the key was never set up and gets the hint to run init; other
        // errors, such as a denied permission, are shown as the system gives them.
        return errno == ENOENT ? NotSetUp(keyPath) : "无法读取密钥文件 " + keyPath + "：" + Errno(errno);
    }
    struct stat st{};
    // fstat looks at the open descriptor, so the mode and type tested belong to the very file that
    // is read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "密钥文件不是普通文件：" + keyPath;
    }
    // Checked on the file opened, so a swap after the check changes nothing.
    if ((st.st_mode & 077) != 0) {
        close(fd);
        return "密钥文件的权限必须是 0600：" + keyPath + "（现为 " + Octal(st.st_mode) + "，请运行 chmod 600 " +
               keyPath + "）";
    }
    WipedText keyText;
    const auto readFailed = ReadFd(fd, keyPath, keyText.Text());
    // Closed before the result is looked at, so both outcomes release the descriptor.
    close(fd);
    if (readFailed) {
        return *readFailed;
    }
    PkeyPtr key;
    {
        // The BIO reads straight from keyText without copying it, so it has to be gone before the
        // wipe below; the inner scope sees to that.
        BioPtr bio(BIO_new_mem_buf(keyText.Text().data(), static_cast<int>(keyText.Text().size())));
        key.reset(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    }
    keyText.Wipe();
    if (!key) {
        ERR_clear_error();
        return "密钥文件不是可用的 PEM 私钥（加了口令的不能用）：" + keyPath;
    }
    if (!IsUsableKeyType(key.get())) {
        return "站点密钥只能是 RSA 或 ECDSA 密钥，这个是 " + KeyAlgorithm(key.get());
    }

    // The certificate is public, so its mode is not checked as the key's is.
    const int certFd = open(certPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (certFd < 0) {
        return errno == ENOENT ? NotSetUp(certPath) : "无法读取证书文件 " + certPath + "：" + Errno(errno);
    }
    std::string certText;
    const auto certFailed = ReadFd(certFd, certPath, certText);
    close(certFd);
    if (certFailed) {
        return *certFailed;
    }
    std::vector<X509*> certs = ReadCertificates(certText);
    if (certs.empty()) {
        return "证书文件里没有 PEM 证书：" + certPath;
    }
    // The first certificate moves to its own owner and must leave the vector, or it would be freed
    // twice and also show up in the chain.
    X509Ptr cert(certs.front());
    certs.erase(certs.begin());
    if (EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
        ERR_clear_error();
        // The rest of the chain is still raw pointers here, so it is freed by hand; the key and
        // certificate free themselves.
        FreeAll(certs);
        return "密钥与证书不相符：" + keyPath + " 与 " + certPath;
    }
    // The constructor takes ownership of what release() hands over, and SiteKey::Release frees it
    // later.
    return SiteKey(files, key.release(), cert.release(), std::move(certs));
}

// --- checking and describing -----------------------------------------------------

bool VerifySignature(const X509* cert, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
    // Only the certificate's key counts here: its dates, issuer and keyUsage are not looked at. A
    // null certificate leaves the key null and gives false.
    EVP_PKEY* key = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok = key != nullptr && ctx &&
                    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    // A signature that does not match may leave entries in the queue; cleared here, they cannot
    // turn up as the reason for a later failure.
    ERR_clear_error();
    return ok;
}

bool VerifySignature(const X509* cert, std::string_view data, std::span<const std::uint8_t> signature) {
    return VerifySignature(cert, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                           signature);
}

bool VerifySignature(std::string_view certPem, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t> signature) {
    std::vector<X509*> certs = ReadCertificates(certPem);
    // Later certificates in the text are read but not tried, which fits the order that CertPem
    // writes.
    const bool ok = !certs.empty() && VerifySignature(certs.front(), data, signature);
    FreeAll(certs);
    return ok;
}

bool VerifySignature(std::string_view certPem, std::string_view data, std::span<const std::uint8_t> signature) {
    return VerifySignature(certPem, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                           signature);
}

std::string CertificateFingerprint(const X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is taken over the certificate's DER form, so the same certificate gives the same
    // fingerprint however its PEM is laid out. SHA-256 fills 32 of the buffer's bytes, which Hex
    // turns into 64 characters; a failure gives an empty string.
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &length) != 1) {
        ERR_clear_error();
        return "";
    }
    return Hex(md, length);
}

CertificateDescription Describe(const X509* cert) {
    CertificateDescription d;
    // A null certificate gives a description with empty texts and a chain length of 0.
    if (cert == nullptr) {
        return d;
    }
    d.subject = NameText(X509_get_subject_name(cert));
    d.issuer = NameText(X509_get_issuer_name(cert));
    d.notBefore = TimeText(X509_get0_notBefore(cert));
    d.notAfter = TimeText(X509_get0_notAfter(cert));
    if (BnPtr serial{ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)}) {
        // The text is OpenSSL's allocation, so it is copied and given back with OPENSSL_free.
        // BN_bn2hex writes capitals; "4F1A" becomes "4f1a" to match the lowercase fingerprint.
        if (char* hex = BN_bn2hex(serial.get())) {
            d.serial = hex;
            OPENSSL_free(hex);
            for (char& c : d.serial) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    d.fingerprint = CertificateFingerprint(cert);
    d.algorithm = KeyAlgorithm(X509_get0_pubkey(cert));
    ERR_clear_error();
    return d;
}

CertificateDescription Describe(const SiteKey& key) {
    CertificateDescription d = Describe(key.Certificate());
    // Set here because a bare X509 knows nothing of the certificates that follow it; for those the
    // length stays 0. The key's own certificate is not counted.
    d.chainLength = static_cast<int>(key.Chain().size());
    return d;
}

std::string ShortDescription(const CertificateDescription& d) {
    // The times already come in UTC from TimeText; only the label is added here.
    return d.subject + "（" + d.notBefore + " UTC 至 " + d.notAfter + " UTC）";
}

}  // namespace ravex::signing
