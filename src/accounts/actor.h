// Who acts: the one value every check of a right and every audit entry asks.
// In open mode it is the PC's user, who holds every right and is checked for
// none; in controlled mode it is an account that signed in. Only the archive,
// which keeps the mode and the accounts, makes one, so no front end can act
// in controlled mode as someone it did not sign in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "accounts/rights.h"

namespace ravex::archive {
class Archive;
}

namespace ravex::accounts {

class Actor {
  public:
    // What only the archive can hand out.
    class Key {
        friend class ravex::archive::Archive;
        Key() = default;
    };

    // Open mode: the PC's user name, no account.
    Actor(Key, std::string pcUser) : user_(std::move(pcUser)) {}
    // Controlled mode: an account that signed in.
    Actor(Key, std::int64_t accountId, std::string login, std::string fullName, Role role)
        : user_(std::move(login)), fullName_(std::move(fullName)), role_(role), accountId_(accountId) {}

    // The login, or the PC's user name in open mode: what the audit records.
    const std::string& User() const { return user_; }
    // The account's full name; empty in open mode.
    const std::string& FullName() const { return fullName_; }
    // Nothing in open mode.
    std::optional<Role> AccountRole() const { return role_; }
    std::optional<std::int64_t> AccountId() const { return accountId_; }
    bool Controlled() const { return role_.has_value(); }

    // Whether the actor may do what the right allows: always in open mode.
    bool May(Right right) const { return !role_ || HasRight(*role_, right); }
    // What a refusal says, naming the missing right; nothing where allowed.
    std::optional<std::string> Refusal(Right right) const {
        if (May(right))
            return std::nullopt;
        return MissingRightText(*role_, right);
    }

  private:
    std::string user_;
    std::string fullName_;
    std::optional<Role> role_;
    std::optional<std::int64_t> accountId_;
};

}  // namespace ravex::accounts
