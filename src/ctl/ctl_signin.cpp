/*
 * Chooses who a command acts as and reads the passwords this takes. SignedInActor asks the archive
 * for its mode first: open mode yields the archive's own actor, controlled mode needs --user and a
 * password. Each password comes from a file or the terminal and passes through Plain into a
 * PlainSecret, whose destructor zeroes it. Errors travel back as the string alternative of the
 * result.
 */
#include "ctl/ctl_signin.h"

#include <string.h>

#include <variant>

#include "ctl/ctl_secret.h"

namespace ravex::ctl {

// Growing to the capacity needs no reallocation and brings bytes left behind by a longer earlier
// value into range: 3 characters in a 15-byte buffer clear 15 bytes, not 3. explicit_bzero stays
// even though the string is not read afterwards.
void PlainSecret::WipeText(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

namespace {

archive::Result<PlainSecret> Plain(std::variant<Secret, std::string> read) {
    if (auto* error = std::get_if<std::string>(&read)) {
        return *error;
    }
    const Secret& secret = std::get<Secret>(read);
    std::string text;
    text.reserve(secret.View().size() + 1);  // one allocation, the one wiped
    text.assign(secret.View());
    return PlainSecret(std::move(text));
}

}  // namespace

archive::Result<PlainSecret> ReadPassword(const Args& args, const std::string& fileOption,
                                          const std::string& prompt) {
    if (const auto file = args.Get(fileOption)) {
        return Plain(ReadSecretFile(*file));
    }
    return Plain(ReadSecret(prompt));
}

archive::Result<PlainSecret> ReadNewPassword(const Args& args, const std::string& fileOption,
                                             const std::string& prompt) {
    if (const auto file = args.Get(fileOption)) {
        return Plain(ReadSecretFile(*file));
    }
    // Only typed passwords are asked for twice; one from a file returned above.
    auto first = Plain(ReadSecret(prompt));
    if (std::holds_alternative<std::string>(first)) {
        return first;
    }
    auto second = Plain(ReadSecret("再输入一次："));
    if (auto* error = std::get_if<std::string>(&second)) {
        return *error;
    }
    if (std::get<PlainSecret>(first).Text() != std::get<PlainSecret>(second).Text()) {
        return std::string("两次输入的密码不一致");
    }
    return first;
}

archive::Result<accounts::Actor> SignedInActor(const Args& args, archive::Archive& archive) {
    auto mode = archive.Mode();
    if (auto* error = std::get_if<std::string>(&mode)) {
        return *error;
    }
    const auto user = args.Get("user");
    if (std::get<archive::AccessMode>(mode) == archive::AccessMode::Open) {
        if (user) {
            return std::string("档案处于开放模式，无需登录（不要给 --user）");
        }
        return archive.OpenActor();
    }
    if (!user) {
        return std::string("档案处于受控模式：请用 --user 登录");
    }
    auto password = ReadPassword(args, "password-file", *user + " 的密码：");
    if (auto* error = std::get_if<std::string>(&password)) {
        return *error;
    }
    return archive.SignIn(*user, std::get<PlainSecret>(password).Text());
}

}  // namespace ravex::ctl
