// Wrong passwords in a row lock an account for the policy's time; a good
// password or the end of the lock starts afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/lockout.h"

namespace ravex::accounts {
namespace {

TEST(Lockout, WrongPasswordsInARowLockForAWhile) {
    const LockoutPolicy policy{5, 900};
    // Each step: at time t, a wrong ('x') or good ('v') password, or only a
    // look whether a login would be refused ('?'); then whether it is locked.
    struct Step {
        std::int64_t at;
        char what;
        bool lockedAfter;
    };
    const std::vector<Step> steps = {
        {100, 'x', false}, {101, 'x', false}, {102, 'x', false}, {103, 'x', false},
        {104, 'x', true},    // the fifth locks until 1004
        {500, '?', true},
        {600, 'x', true},    // tried while locked: refused unseen, the end stays
        {1003, '?', true},
        {1004, '?', false},  // the lock is over
        {1005, 'x', false},  // and a new series begins: one failure, not six
        {1006, 'x', false}, {1007, 'v', false},  // a good one clears the count
        {1008, 'x', false}, {1009, 'x', false}, {1010, 'x', false}, {1011, 'x', false},
        {1012, 'x', true},
    };
    LoginState state;
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.at));
        if (step.what == 'x') {
            state = AfterFailure(state, step.at, policy);
        } else if (step.what == 'v') {
            ASSERT_FALSE(IsLocked(state, step.at));
            state = AfterSuccess();
        }
        EXPECT_EQ(IsLocked(state, step.at), step.lockedAfter);
    }
    EXPECT_EQ(state.lockedUntil, 1012 + 900);
}

TEST(Lockout, APolicyOfOneAttemptLocksAtTheFirstWrongPassword) {
    const LoginState state = AfterFailure({}, 50, LockoutPolicy{1, 60});
    EXPECT_TRUE(IsLocked(state, 50));
    EXPECT_TRUE(IsLocked(state, 109));
    EXPECT_FALSE(IsLocked(state, 110));
}

}  // namespace
}  // namespace ravex::accounts
