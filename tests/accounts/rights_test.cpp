// The roles and their rights: what each role may do, as the table gives it,
// and the words a refusal and the archive use.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "accounts/rights.h"

namespace ravex::accounts {
namespace {

TEST(Rights, EachRoleHoldsWhatItsDutiesNeed) {
    using R = Right;
    struct Case {
        Role role;
        std::set<Right> holds;
    };
    // The sets build on one another, so a right added to the reading set is then expected of
    // supervisors and administrators too. Service stands outside this ladder and is spelled out by
    // itself.
    const std::set<Right> reading = {R::ReadLogger, R::Download, R::View, R::Export, R::Report};
    std::set<Right> supervising = reading;
    supervising.insert({R::WriteSettings, R::BatchSettings, R::ClearHistory, R::AcknowledgeAlarms, R::SignAsReviewer});
    std::set<Right> administering = supervising;
    administering.insert({R::ManageAccounts, R::ManageModes});
    const Case cases[] = {
        {Role::Operator, reading},
        {Role::Supervisor, supervising},
        {Role::Administrator, administering},
        {Role::Service, {R::Download, R::Report}},
    };
    // The sets add up to the whole table: 5 for reading, 5 more for supervising, 2 more for
    // administering, 12 in all. A new right fails here until it is given to the roles that should
    // hold it.
    ASSERT_EQ(Rights().size(), 12u);
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < Rights().size(); ++k) {
            const RightInfo& info = Rights()[k];
            EXPECT_EQ(static_cast<std::size_t>(info.right), k) << "the table is in the order of the enum";
            // Compared both ways: a right the role holds beyond its set fails just as a missing
            // one does.
            EXPECT_EQ(HasRight(c.role, info.right), c.holds.count(info.right) == 1)
                << RoleName(c.role) << " / " << info.name;
        }
    }
}

TEST(Rights, ARefusalNamesTheMissingRightAndTheRole) {
    EXPECT_EQ(MissingRightText(Role::Operator, Right::WriteSettings), "缺少权限“写入记录仪设置”（角色：操作员）");
    EXPECT_EQ(MissingRightText(Role::Supervisor, Right::ManageAccounts), "缺少权限“管理账户”（角色：主管）");
    std::set<std::string> names;
    for (const RightInfo& info : Rights()) {
        EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
    }
}

TEST(Rights, ARoleIsStoredByAWordThatReadsBack) {
    for (const Role role : {Role::Operator, Role::Supervisor, Role::Administrator, Role::Service}) {
        EXPECT_EQ(RoleFromKey(RoleKey(role)), role) << RoleKey(role);
    }
    // The key must match exactly: the empty word, another case, a short form and a displayed
    // Chinese name are all refused.
    for (const char* other : {"", "Operator", "admin", "管理员"}) {
        EXPECT_FALSE(RoleFromKey(other).has_value()) << other;
    }
}

}  // namespace
}  // namespace ravex::accounts
