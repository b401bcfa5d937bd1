// An account's row as the archive keeps it, and what its audit entries
// record of it: the row's every field that matters, the hash only as its
// SHA-256, so that replaying the entries tells what the row must hold.
// Shared by the units that change accounts and the one that verifies them.
#pragma once

#include <QtCore/QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace ravex::archive {

struct AccountRow {
    std::int64_t id = 0;
    std::string login;
    std::string fullName;
    std::string role;   // the role key
    std::string state;  // "active" or "disabled"; a lock is lockedUntil
    std::string auth;   // "password" or "pam"
    std::optional<std::string> passwordHash;
    bool mustChange = false;
    int failures = 0;
    std::optional<std::int64_t> lockedUntil;
};

// The columns ReadAccountRow reads, in its order.
inline constexpr const char kAccountColumns[] =
    "id, login, full_name, role, state, auth, password_hash, must_change, failures, locked_until";

// The fingerprint of a stored credential: SHA-256 of the hash text; null
// for an account without one (PAM).
std::optional<std::string> CredentialFingerprint(const std::optional<std::string>& hash);

// What an entry records of the row (under "account").
QJsonObject Snapshot(const AccountRow& row);

// Whether two snapshots hold the same values field by field.
bool SameSnapshot(const QJsonObject& a, const QJsonObject& b);
// The snapshot of `login` its newest entry left; nothing where no entry has it.
Result<std::optional<QJsonObject>> NewestSnapshot(Archive::Impl& d, const std::string& login);

// The row `login` (already case-folded); nothing where there is none.
Result<std::optional<AccountRow>> ReadAccountRow(Archive::Impl& d, const std::string& login);
// Every row, by id.
Result<std::vector<AccountRow>> ReadAccountRows(Archive::Impl& d);

// The operations whose entries carry an account's row.
const std::vector<std::string>& AccountOperations();

}  // namespace ravex::archive
