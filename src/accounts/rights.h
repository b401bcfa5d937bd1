// The roles an account has and the rights each gives, in one table, so that
// every check below the front ends asks the same question the same way and a
// refusal names the right that is missing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravex::accounts {

enum class Role {
    Operator,       // 操作员
    Supervisor,     // 主管
    Administrator,  // 管理员
    Service,        // 服务账户: the unattended collect, downloads and reports only
};

enum class Right {
    ReadLogger,         // read a logger's settings and live values
    Download,           // download a logger's history into the archive
    View,               // look at the archive
    Export,             // export stored records
    Report,             // make a report
    WriteSettings,      // write any logger setting
    BatchSettings,      // write settings to many loggers at once
    ClearHistory,       // erase a logger's stored history
    AcknowledgeAlarms,  // acknowledge an alarm of the monitoring
    SignAsReviewer,     // sign a report or a download as its reviewer
    ManageAccounts,     // add, disable, enable and reset accounts
    ManageModes,        // switch controlled mode, keys and checkpoints
};

struct RightInfo {
    Right right;
    const char* name;  // as a refusal names it
    // Which roles hold it, in the order of Role.
    bool operatorHas;
    bool supervisorHas;
    bool administratorHas;
    bool serviceHas;
};

// Every right, in the order of the enum.
std::span<const RightInfo> Rights();

bool HasRight(Role role, Right right);

// "操作员", "主管", "管理员", "服务账户".
const char* RoleName(Role role);
// The role's word as the archive stores it ("operator", "supervisor",
// "administrator", "service"), and back; nothing for another word.
const char* RoleKey(Role role);
std::optional<Role> RoleFromKey(std::string_view key);

// What a refused action says: "缺少权限“写入记录仪设置”（角色：操作员）".
std::string MissingRightText(Role role, Right right);

}  // namespace ravex::accounts
