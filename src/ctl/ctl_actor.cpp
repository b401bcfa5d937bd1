#include "ctl/ctl_actor.h"

#include <string>
#include <utility>
#include <variant>

namespace ravex::ctl {

archive::Result<accounts::Actor> ActorOf(const Args&, const archive::ArchiveLocation& at,
                                         archive::WhenUnreadable unreadable) {
    return archive::Archive::ActorAt(at, unreadable);
}

archive::Result<accounts::Actor> ActorOf(const Args&, archive::Archive& store) { return store.OpenActor(); }

operations::Acting ActingOf(const Args& args, archive::Result<accounts::Actor> actor) {
    std::string reason = args.Get("reason").value_or("");
    if (auto* error = std::get_if<std::string>(&actor)) {
        return operations::Acting::Nobody(std::move(*error), std::move(reason));
    }
    return operations::Acting::As(std::move(std::get<accounts::Actor>(actor)), std::move(reason));
}

}  // namespace ravex::ctl
