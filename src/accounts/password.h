// Passwords as the archive keeps them: only an Argon2id hash in libsodium's
// string form ("$argon2id$v=19$m=…"), which carries its own salt and costs,
// checked in constant time. A password itself is never stored, logged or
// shown; nothing here keeps a copy of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravex::accounts {

// The fewest characters (Unicode code points) a password may have.
inline constexpr int kMinPasswordLength = 8;

// The hash of `password` with a fresh salt; nothing when the hash could not
// be made (the memory it needs could not be had).
std::optional<std::string> HashPassword(std::string_view password);

// Whether `password` is the one `hash` was made of. A hash of another form
// or a damaged one never matches.
bool VerifyPassword(std::string_view hash, std::string_view password);

// Whether `hash` was made with other costs than HashPassword uses today: it
// still verifies, and is replaced by a new hash at the next good login.
bool NeedsRehash(std::string_view hash);

// Why `password` may not be the password of the account `login`: too short,
// or the login name itself (in any case) or containing it; nothing when it
// may. `password` must be UTF-8; text that is not is refused too.
std::optional<std::string> CheckNewPassword(std::string_view login, std::string_view password);

}  // namespace ravex::accounts
