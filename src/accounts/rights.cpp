#include "accounts/rights.h"

#include <cstddef>

namespace ravex::accounts {

namespace {

// In the order of Right. An operator reads, downloads, views, exports and
// reports; a supervisor also changes loggers and signs as reviewer; an
// administrator also keeps the accounts and the modes. The service account
// of the unattended collect downloads and reports, nothing else.
constexpr RightInfo kRights[] = {
    {Right::ReadLogger, "读取记录仪设置和实时值", true, true, true, false},
    {Right::Download, "下载历史数据", true, true, true, true},
    {Right::View, "查看档案", true, true, true, false},
    {Right::Export, "导出数据", true, true, true, false},
    {Right::Report, "生成报告", true, true, true, true},
    {Right::WriteSettings, "写入记录仪设置", false, true, true, false},
    {Right::BatchSettings, "批量设置", false, true, true, false},
    {Right::ClearHistory, "清除历史数据", false, true, true, false},
    {Right::AcknowledgeAlarms, "确认报警", false, true, true, false},
    {Right::SignAsReviewer, "以审核人身份签名", false, true, true, false},
    {Right::ManageAccounts, "管理账户", false, false, true, false},
    {Right::ManageModes, "管理运行模式和密钥", false, false, true, false},
};

struct RoleWords {
    Role role;
    const char* name;
    const char* key;
};

constexpr RoleWords kRoles[] = {
    {Role::Operator, "操作员", "operator"},
    {Role::Supervisor, "主管", "supervisor"},
    {Role::Administrator, "管理员", "administrator"},
    {Role::Service, "服务账户", "service"},
};

const RoleWords& WordsOf(Role role) { return kRoles[static_cast<std::size_t>(role)]; }

}  // namespace

std::span<const RightInfo> Rights() { return kRights; }

bool HasRight(Role role, Right right) {
    const RightInfo& info = kRights[static_cast<std::size_t>(right)];
    switch (role) {
        case Role::Operator:
            return info.operatorHas;
        case Role::Supervisor:
            return info.supervisorHas;
        case Role::Administrator:
            return info.administratorHas;
        case Role::Service:
            return info.serviceHas;
    }
    return false;
}

const char* RoleName(Role role) { return WordsOf(role).name; }

const char* RoleKey(Role role) { return WordsOf(role).key; }

std::optional<Role> RoleFromKey(std::string_view key) {
    for (const RoleWords& words : kRoles) {
        if (key == words.key) {
            return words.role;
        }
    }
    return std::nullopt;
}

std::string MissingRightText(Role role, Right right) {
    return std::string("缺少权限“") + kRights[static_cast<std::size_t>(right)].name + "”（角色：" + RoleName(role) +
           "）";
}

}  // namespace ravex::accounts
