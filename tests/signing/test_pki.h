// A small PKI for the tests, made with the openssl command as a site's would
// be: a CA, certificates it issued, and PKCS#12 files of them. And what the
// command refuses to make: a PKCS#12 file whose certificate is not its key's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ravex::test {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "ravex-signing-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

// openssl with `args`; a test failure with its output when it fails.
inline std::string Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    const ProgramRun run = RunProgram(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(run.status, 0) << line << "\n" << run.output;
    return run.output;
}

// The key options of `openssl req` for a key of each kind.
inline std::vector<std::string> EcKey() { return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}; }
inline std::vector<std::string> RsaKey() { return {"-newkey", "rsa:2048"}; }
inline std::vector<std::string> Ed25519Key() { return {"-newkey", "ed25519"}; }

// ca.key and ca.crt in `dir`.
inline void MakeCa(const fs::path& dir) {
    std::vector<std::string> args = {"req", "-x509", "-nodes", "-keyout", (dir / "ca.key").string(), "-out",
                                     (dir / "ca.crt").string(), "-subj", "/CN=Test Site CA", "-days", "30",
                                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign"};
    const auto key = EcKey();
    args.insert(args.begin() + 1, key.begin(), key.end());
    Openssl(args);
}

// NAME.key and NAME.crt in `dir`: a certificate of the CA there with the
// keyUsage `keyUsage` (none when empty).
inline void MakeIssued(const fs::path& dir, const std::string& name, const std::vector<std::string>& key,
                       const std::string& keyUsage) {
    std::vector<std::string> req = {"req", "-new", "-nodes", "-keyout", (dir / (name + ".key")).string(), "-out",
                                    (dir / (name + ".csr")).string(), "-subj", "/CN=" + name + "/O=Test Pharma"};
    req.insert(req.begin() + 2, key.begin(), key.end());
    if (!keyUsage.empty()) {
        req.insert(req.end(), {"-addext", "keyUsage=" + keyUsage});
    }
    Openssl(req);
    Openssl({"x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", (dir / "ca.crt").string(), "-CAkey",
             (dir / "ca.key").string(), "-set_serial", "7", "-days", "30", "-copy_extensions", "copyall", "-out",
             (dir / (name + ".crt")).string()});
}

// NAME.p12 of NAME.key, NAME.crt and the CA's certificate, under `passphrase`.
inline fs::path MakeP12(const fs::path& dir, const std::string& name, const std::string& passphrase,
                        const std::vector<std::string>& extra = {}) {
    const fs::path out = dir / (name + ".p12");
    std::vector<std::string> args = {"pkcs12", "-export", "-inkey", (dir / (name + ".key")).string(), "-in",
                                     (dir / (name + ".crt")).string(), "-certfile", (dir / "ca.crt").string(),
                                     "-out", out.string(), "-passout", "pass:" + passphrase};
    args.insert(args.end(), extra.begin(), extra.end());
    Openssl(args);
    return out;
}

// A PKCS#12 file that holds the key `keyFile` and the certificate
// `certFile` of another key: built bag by bag, as openssl pkcs12 will not.
inline fs::path MakeMismatchedP12(const fs::path& keyFile, const fs::path& certFile, const fs::path& out,
                                  const std::string& passphrase) {
    FILE* keyIn = std::fopen(keyFile.c_str(), "r");
    FILE* certIn = std::fopen(certFile.c_str(), "r");
    EVP_PKEY* key = keyIn ? PEM_read_PrivateKey(keyIn, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = certIn ? PEM_read_X509(certIn, nullptr, nullptr, nullptr) : nullptr;
    if (keyIn) std::fclose(keyIn);
    if (certIn) std::fclose(certIn);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12* p12 = nullptr;
    const bool made = key && cert && PKCS12_add_cert(&bags, cert) != nullptr &&
                      PKCS12_add_key(&bags, key, 0, PKCS12_DEFAULT_ITER, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                     passphrase.c_str()) != nullptr &&
                      PKCS12_add_safe(&safes, bags, -1, 0, nullptr) == 1 &&
                      (p12 = PKCS12_add_safes(safes, 0)) != nullptr &&
                      PKCS12_set_mac(p12, passphrase.c_str(), -1, nullptr, 0, 1, nullptr) == 1;
    EXPECT_TRUE(made);
    if (FILE* o = made ? std::fopen(out.c_str(), "wb") : nullptr) {
        i2d_PKCS12_fp(o, p12);
        std::fclose(o);
    }
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// The SHA-256 fingerprint openssl gives the certificate, as lowercase hex.
inline std::string OpensslFingerprint(const fs::path& cert) {
    const std::string out = Openssl({"x509", "-in", cert.string(), "-noout", "-fingerprint", "-sha256"});
    std::string hex;
    for (char c : out.substr(out.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return hex;
}

// Whether any file under `dir` holds `text`.
inline bool AnyFileHolds(const fs::path& dir, const std::string& text) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
        if (entry.is_regular_file() && ReadText(entry.path()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace ravex::test
