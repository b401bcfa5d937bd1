/*
 * Settles under whose name a run acts: the account signed in through --user, or else the actor the
 * archive itself reports. Both forms of ActorOf end in the same two choices, and ActingOf packs
 * their result, success or error, into what an operation takes.
 */
#include "ctl/ctl_actor.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ctl/ctl_signin.h"

namespace ravex::ctl {

archive::Result<accounts::Actor> ActorOf(const Args& args, const archive::ArchiveLocation& at,
                                         archive::WhenUnreadable unreadable) {
    if (!args.Has("user")) {
        return archive::Archive::ActorAt(at, unreadable);
    }
    // Signing in needs the archive that keeps the account.
    auto opened = archive::Archive::Open(at, archive::OpenMode::Existing);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return *error;
    }
    return SignedInActor(args, *std::get<std::unique_ptr<archive::Archive>>(opened));
}

archive::Result<accounts::Actor> ActorOf(const Args& args, archive::Archive& store) {
    return args.Has("user") ? SignedInActor(args, store) : store.OpenActor();
}

operations::Acting ActingOf(const Args& args, archive::Result<accounts::Actor> actor) {
    std::string reason = args.Get("reason").value_or("");
    // The result is taken by value so its text or account can be moved out. The reason is kept in
    // both cases, and a missing --reason becomes an empty one.
    if (auto* error = std::get_if<std::string>(&actor)) {
        return operations::Acting::Nobody(std::move(*error), std::move(reason));
    }
    return operations::Acting::As(std::move(std::get<accounts::Actor>(actor)), std::move(reason));
}

}  // namespace ravex::ctl
