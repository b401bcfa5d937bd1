#include "accounts/lockout.h"

namespace ravex::accounts {

bool IsLocked(const LoginState& state, std::int64_t now) {
    return state.lockedUntil && now < *state.lockedUntil;
}

LoginState AfterFailure(LoginState state, std::int64_t now, const LockoutPolicy& policy) {
    if (state.lockedUntil && now >= *state.lockedUntil) {
        state = LoginState{};  // the lock is over: a new series of attempts
    }
    if (IsLocked(state, now)) {
        return state;  // refused unseen; the lock keeps its end
    }
    ++state.failures;
    if (state.failures >= policy.attempts) {
        state.lockedUntil = now + policy.lockSeconds;
    }
    return state;
}

LoginState AfterSuccess() { return LoginState{}; }

}  // namespace ravex::accounts
