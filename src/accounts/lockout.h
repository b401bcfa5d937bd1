// Wrong passwords in a row lock an account for a while: the count and the
// lock an account carries, and how a login attempt changes them. Times are
// seconds since the epoch (UTC), as the archive stores them.
#pragma once

#include <cstdint>
#include <optional>

namespace ravex::accounts {

struct LockoutPolicy {
    int attempts = 5;                 // wrong passwords in a row that lock
    std::int64_t lockSeconds = 900;   // how long the lock holds
};

struct LoginState {
    int failures = 0;                        // wrong passwords since the last good one
    std::optional<std::int64_t> lockedUntil; // set while a lock holds or until it is seen ended
};

// Whether a login must be refused at `now` without trying the password.
bool IsLocked(const LoginState& state, std::int64_t now);

// After a wrong password at `now`: one failure more; the one that reaches
// the policy's count locks. A lock that has ended starts the count afresh.
LoginState AfterFailure(LoginState state, std::int64_t now, const LockoutPolicy& policy);

// After a good password: no failures, no lock.
LoginState AfterSuccess();

}  // namespace ravex::accounts
