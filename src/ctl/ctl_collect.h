// ravexctl collect: every logger of a fleet file in turn — its history into
// the archive under its name, its clock set where asked, its report where
// asked — with one result per logger. A logger that fails never stops the
// others.
#pragma once

#include <string>

#include "archive/location.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// The folder of the archive: a SQLite archive's own folder; for a
// PostgreSQL archive the folder of the default SQLite one.
std::string ArchiveFolder(const archive::ArchiveLocation& at);

// `name` as one file name: '/', '\', control characters and the characters
// other systems refuse (: * ? " < > |) become '_', and so does a leading '.'.
// "logger" for an empty name.
std::string FileNameOf(const std::string& name);

// The exit status: 0 when every logger succeeded, 1 otherwise, 2 for a fleet
// file that cannot be read or is no fleet.
int RunCollect(const Args& args, const archive::ArchiveLocation& at);

}  // namespace ravex::ctl
