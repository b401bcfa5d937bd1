/*
 * Carries out the keys subcommand, which makes, imports or displays the signing key of a key
 * folder. RunKeys checks the action, operands, options and folder first and throws UsageError
 * before any key work starts. After init and import the key is loaded from the folder and printed
 * the same way as for show, so the output describes what was stored, not what was asked for.
 * Failures of the key work itself go to stderr and end with kExitFailed.
 */
#include "ctl/ctl_keys.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>

#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_secret.h"
#include "signing/site_key.h"

namespace ravex::ctl {

namespace {

// The reason goes to stderr, so a script reading the JSON from stdout does not find it mixed in.
int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return kExitFailed;
}

// The certificate's name when --name is not given: the program and this PC.
std::string DefaultCommonName() {
    // A host name that is too long may be cut without a terminator. The buffer is zeroed and the
    // call gets one byte less than its size, so the last byte still ends the string.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return "RavexTool";
    }
    std::string name = std::string("RavexTool ") + host;
    // X.509 limits a common name to 64 characters. The prefix with its space takes 10, which
    // leaves 54 for the host name.
    return name.size() > 64 ? name.substr(0, 64) : name;
}

// Expects 19 characters with the separator between date and time at index 10. The ISO form gets
// "T" there and "Z" at the end, the readable form a trailing " UTC". A value of another length is
// passed on as plain text.
Shown UtcValue(const std::string& utc) {
    if (utc.size() != 19) {
        return TextValue(utc);
    }
    std::string iso = utc;
    iso[10] = 'T';
    return TimeValue(iso + "Z", utc + " UTC");
}

// What `keys show` prints, and init and import after their message.
int PrintKey(const Args& args, const signing::SiteKey& key, const char* message) {
    const signing::CertificateDescription d = signing::Describe(key);
    Output out;
    out.Text("subject", d.subject);
    out.Text("issuer", d.issuer);
    out.Add("not_before", UtcValue(d.notBefore));
    out.Add("not_after", UtcValue(d.notAfter));
    out.Text("serial", d.serial);
    out.Text("algorithm", d.algorithm);
    out.Text("fingerprint_sha256", d.fingerprint);
    out.Number("chain_certificates", d.chainLength);
    out.Text("key_file", key.Files().KeyPath());
    out.Text("certificate_file", key.Files().CertPath());
    // Null means no message line, as `show` asks for.
    if (message != nullptr) {
        out.Text("message", message);
    }
    std::fputs(out.Render(args.Flag("json")).c_str(), stdout);
    // Buffered output can still fail when it is written out, for example on a full disk, so the
    // flush decides the exit status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// The loader returns the key or an error text in one variant. For init and import this is also the
// check that the stored files can be read back.
int LoadAndPrint(const Args& args, const std::string& dir, const char* message) {
    auto loaded = signing::LoadSiteKey(dir);
    if (const auto* error = std::get_if<std::string>(&loaded)) {
        return Fail(*error);
    }
    return PrintKey(args, std::get<signing::SiteKey>(loaded), message);
}

}  // namespace

int RunKeys(const Args& args) {
    const std::string& action = args.action;
    if (action.empty()) {
        throw UsageError{"keys wants init, import FILE.p12 or show"};
    }
    if (action != "init" && action != "import" && action != "show") {
        throw UsageError{"unknown keys action '" + action + "'"};
    }
    const bool takesFile = action == "import";
    // Only import takes an operand, and just one. The message names the last: `keys show a b`
    // complains about b.
    if (args.operands.size() > (takesFile ? 1u : 0u)) {
        throw UsageError{"unexpected argument '" + args.operands.back() + "'"};
    }
    if (takesFile && args.operands.empty()) {
        throw UsageError{"keys import wants the PKCS#12 FILE"};
    }
    // Each option where it means something; elsewhere it would be ignored in silence.
    const auto only = [&args, &action](const char* option, bool allowed) {
        if (!allowed && args.Has(option)) {
            throw UsageError{"keys " + action + " takes no --" + option};
        }
    };
    only("name", action == "init");
    only("org", action == "init");
    only("passphrase-file", action == "import");
    const std::string dir = args.Get("key-dir").value_or(signing::DefaultKeyDir());
    // An empty --key-dir and an empty default are already merged by value_or, so this one test
    // covers both.
    if (dir.empty()) {
        throw UsageError{"--key-dir wants a folder"};
    }

    if (action == "show") {
        return LoadAndPrint(args, dir, nullptr);
    }
    if (action == "init") {
        const std::string name = args.Get("name").value_or(DefaultCommonName());
        // The returned optional holds the failure text, so a value here means the key was not
        // made.
        if (const auto failed = signing::InitSiteKey(dir, name, args.Get("org").value_or(""))) {
            return Fail(*failed);
        }
        return LoadAndPrint(args, dir, "站点密钥已生成");
    }
    // import: the passphrase from a file only its owner reads, or typed without echo.
    const std::string& file = args.operands.front();
    // Both sources give the same variant, a Secret or an error text, so the test below serves the
    // file and the terminal alike.
    auto secret = args.Has("passphrase-file") ? ReadSecretFile(*args.Get("passphrase-file"))
                                            : ReadSecret("PKCS#12 文件 " + file + " 的口令：");
    if (const auto* error = std::get_if<std::string>(&secret)) {
        return Fail(*error);
    }
    const auto failed = signing::ImportPkcs12(dir, file, std::get<Secret>(secret).View());
    // Assigning a string switches the variant to its other alternative, which destroys the Secret.
    // This has to follow the import, which reads through a view into it, and comes before the
    // result is tested so that the failure path has dropped it too.
    secret = std::string();  // the passphrase wiped now, not at the end of the run
    if (failed) {
        return Fail(*failed);
    }
    return LoadAndPrint(args, dir, "站点密钥已导入");
}

// The text is itself the printf format, so a percent sign added to it must be doubled. The default
// CN named here has to follow DefaultCommonName.
void PrintKeysHelp() {
    std::printf(
        "Usage: ravexctl keys init [--name CN] [--org O] [--key-dir DIR] [--json]\n"
        "       ravexctl keys import FILE.p12 [--passphrase-file FILE] [--key-dir DIR] [--json]\n"
        "       ravexctl keys show [--key-dir DIR] [--json]\n\n"
        "Make, import or show the site key that signs the archive's checkpoints and the\n"
        "reports.\n\n"
        "  init               a new ECDSA P-256 key and a self-signed certificate for it,\n"
        "                     valid 10 years (CN from --name, default \"RavexTool HOST\";\n"
        "                     O from --org)\n"
        "  import FILE.p12    the key, certificate and chain of a PKCS#12 file of the\n"
        "                     site's PKI; the passphrase is asked for on the terminal\n"
        "                     without echo, or read from --passphrase-file FILE, which\n"
        "                     must be mode 0600\n"
        "  show               fingerprint (SHA-256), subject, issuer, validity, key\n"
        "                     algorithm and the files; never the key\n"
        "  --key-dir DIR      the key folder (default $RAVEXTOOL_KEY_DIR, else\n"
        "                     $XDG_CONFIG_HOME/ravextool/keys, else\n"
        "                     ~/.config/ravextool/keys)\n"
        "The folder holds site-key.pem (PKCS#8, mode 0600; refused otherwise) and\n"
        "site-cert.pem (the certificate, then its chain). An existing key is never\n"
        "replaced. Exit status 0 on success, 1 when the key could not be made, imported\n"
        "or loaded (the reason on stderr), 2 for a usage error.\n");
}

}  // namespace ravex::ctl
