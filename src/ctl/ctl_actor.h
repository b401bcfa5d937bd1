// Who a ravexctl run acts as: one function for every command that writes to
// a logger, stores a download or appends to the audit trail, so that every
// such act of the run is checked and recorded as the same actor.
#pragma once

#include "accounts/actor.h"
#include "archive/archive.h"
#include "archive/location.h"
#include "ctl/ctl_args.h"
#include "operations/acting.h"

namespace ravex::ctl {

// The actor of the run at `at`: the account of --user, signed in
// (SignedInActor); without --user, in open mode the PC's user (also where no
// SQLite archive exists yet) and in controlled mode an error. An archive that cannot be read to learn its mode is an error
// too (a write goes out only when it is known who may make it), unless
// `unreadable` says ActOpen: a download, which the spool keeps as the PC
// user's until the archive can be read.
archive::Result<accounts::Actor> ActorOf(const Args& args, const archive::ArchiveLocation& at,
                                         archive::WhenUnreadable unreadable = archive::WhenUnreadable::Refuse);
// As above with the archive the caller has open.
archive::Result<accounts::Actor> ActorOf(const Args& args, archive::Archive& store);

// The actor as a write asks it, with --reason: nobody (and why) where
// ActorOf gives an error.
operations::Acting ActingOf(const Args& args, archive::Result<accounts::Actor> actor);

}  // namespace ravex::ctl
