// Passwords kept as Argon2id hashes: a hash verifies its own password and no
// other, carries a fresh salt, and refuses damaged or foreign forms; the
// rules a new password must meet.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounts/password.h"

namespace ravex::accounts {
namespace {

TEST(Password, AHashVerifiesItsOwnPasswordOnly) {
    const std::string password = "冷库-2024-Secure";
    const auto hash = HashPassword(password);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
    // The password is nowhere in what is kept.
    EXPECT_EQ(hash->find(password), std::string::npos);
    EXPECT_TRUE(VerifyPassword(*hash, password));
    EXPECT_FALSE(NeedsRehash(*hash));
    const std::string others[] = {"冷库-2024-secure", "冷库-2024-Secure ", "", password.substr(0, password.size() - 1)};
    for (const std::string& other : others) {
        EXPECT_FALSE(VerifyPassword(*hash, other)) << other;
    }
    // The same password twice: two salts, two hashes, both good.
    const auto again = HashPassword(password);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *hash);
    EXPECT_TRUE(VerifyPassword(*again, password));
}

TEST(Password, ADamagedOrForeignHashNeverMatches) {
    const auto hash = HashPassword("correct horse");
    ASSERT_TRUE(hash.has_value());
    std::string flipped = *hash;
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    std::string withNul = *hash;
    withNul.insert(10, 1, '\0');
    const std::string cases[] = {
        "",
        "correct horse",                  // a password stored as it is
        flipped,                          // one character of the hash changed
        hash->substr(0, hash->size() - 4),  // cut short
        withNul,
        std::string(4096, 'a'),           // longer than any hash
        "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaA",  // another kind, made up
    };
    for (const std::string& stored : cases) {
        EXPECT_FALSE(VerifyPassword(stored, "correct horse")) << stored.size();
    }
    EXPECT_TRUE(NeedsRehash("not a hash"));
}

TEST(Password, ANewPasswordMustBeLongEnoughAndNotTheLoginName) {
    struct Case {
        const char* login;
        std::string password;
        bool allowed;
    };
    const Case cases[] = {
        {"zhang", "abcdefgh", true},
        {"zhang", "abcdefg", false},           // 7 characters
        {"zhang", "冷库温度记录仪", false},   // 7 characters of 3 bytes each
        {"zhang", "冷库温度记录仪表", true},  // 8 characters
        {"zhang", "zhang123", false},          // holds the login name
        {"zhang", "My-ZHANG-pass", false},     // in another case too
        {"zhang", "zhan-g-password", true},
        {"", "abcdefgh", true},
        {"zhang", std::string("abcdefg\xff", 8), false},  // no UTF-8
    };
    for (const Case& c : cases) {
        const auto refusal = CheckNewPassword(c.login, c.password);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.password << ": " << refusal.value_or("");
    }
    EXPECT_EQ(CheckNewPassword("zhang", "short"), "密码至少需要 8 个字符");
    EXPECT_EQ(CheckNewPassword("zhang", "zhang-2024"), "密码不能是登录名，也不能包含登录名");
}

}  // namespace
}  // namespace ravex::accounts
