/*
 * Makes and checks the password hashes of accounts through libsodium, and vets new passwords. The
 * three hash functions first pass through Ready(), and each fails closed: no hash, no match, or a
 * rehash wanted. CheckNewPassword needs no libsodium; it works on the text alone and returns the
 * reason for a refusal, so an empty result means accepted.
 */
#include "accounts/password.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

namespace ravex::accounts {

namespace {

// libsodium's costs for a password checked while someone waits for it.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// sodium_init gives 1 when the library was already set up, hence >= 0. The static keeps the first
// outcome, so a failure lasts for the life of the process.
bool Ready() {
    // Safe to call from several threads and more than once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The code points of `text`; nothing for text that is no UTF-8.
std::optional<int> CodePoints(std::string_view text) {
    int count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 0x6, so 2 bytes. A stray
        // continuation byte such as 0x80 fits no case and gives 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                   : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return std::nullopt;
            }
        }
        i += length;
        ++count;
    }
    return count;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password) {
    if (!Ready()) {
        return std::nullopt;
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

// An embedded NUL would cut c_str() short, so that only part of `hash` would be checked.
bool VerifyPassword(std::string_view hash, std::string_view password) {
    // The stored form is NUL-terminated text of a bounded length.
    if (!Ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES ||
        hash.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string stored(hash);
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool NeedsRehash(std::string_view hash) {
    if (!Ready() || hash.size() >= crypto_pwhash_STRBYTES) {
        return true;
    }
    const std::string stored(hash);
    // Nonzero covers both other costs (1) and a string libsodium cannot parse (-1).
    return crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0;
}

std::optional<std::string> CheckNewPassword(std::string_view login, std::string_view password) {
    const auto length = CodePoints(password);
    if (!length) {
        return std::string("密码不是有效的 UTF-8 文字");
    }
    if (*length < kMinPasswordLength) {
        return "密码至少需要 " + std::to_string(kMinPasswordLength) + " 个字符";
    }
    // An empty login is skipped because find("") matches at 0 and would refuse every password.
    if (!login.empty() && Lower(password).find(Lower(login)) != std::string::npos) {
        return std::string("密码不能是登录名，也不能包含登录名");
    }
    return std::nullopt;
}

}  // namespace ravex::accounts
