// Saving a file the operator named, so that a failed save never costs what
// was there and never hangs the window.
#pragma once

#include <QString>

#include <functional>

class QFileDevice;

namespace ravex::platform {

// Writes through `write` (false: something could not be written) and says
// whether every byte reached its place.
//  - A new or regular file is written beside its name and renamed over it
//    once complete: a failed save leaves an earlier file of that name whole.
//  - A device or pipe that exists already is written into, never replaced.
//    It is opened without waiting, so a pipe nobody reads or a line without
//    carrier fails at once instead of blocking.
bool SaveFileContents(const QString& path, const std::function<bool(QFileDevice&)>& write);

}  // namespace ravex::platform
