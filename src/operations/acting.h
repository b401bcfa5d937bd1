// Who makes a write and why, as every write and its audit entry ask it: the
// actor the archive gave (the PC's user in open mode, an account that signed
// in in controlled mode), or why there is none (nobody signed in to a
// controlled archive), and the reason the operator gave for the change.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "accounts/actor.h"

namespace ravex::operations {

// Whether `reason` says anything: blanks alone are none.
inline bool HasReason(const std::string& reason) {
    return reason.find_first_not_of(" \t\r\n") != std::string::npos;
}

struct Acting {
    // Nothing: nobody may act, `noActor` says why, and every write is refused.
    std::optional<accounts::Actor> actor;
    std::string noActor = "无法确认操作人";
    // What the operator gave as the change's reason; empty: none given.
    std::string reason;

    static Acting As(accounts::Actor actor, std::string reason = {}) {
        return {std::move(actor), {}, std::move(reason)};
    }
    static Acting Nobody(std::string why, std::string reason = {}) {
        return {std::nullopt, std::move(why), std::move(reason)};
    }

    bool Controlled() const { return actor && actor->Controlled(); }
    // The refusal of an act that needs `right`: nobody, or the role lacks it.
    std::optional<std::string> Refusal(accounts::Right right) const {
        if (!actor) {
            return noActor;
        }
        return actor->Refusal(right);
    }
};

}  // namespace ravex::operations
