// A self-contained request/reply exchange on a COM port, apart from the shared
// channel: own open and settings, one read per attempt after a fixed wait, and
// a mode that accepts a reply of any length up to the buffer.
#pragma once

#include <cstdint>

#include "link/attempts.h"

namespace ravex::link {

// 1 when a valid reply arrived within `attempts` attempts (three unless asked
// otherwise), 0 otherwise (COM 0, port
// not openable, no valid reply). The first 7 bytes of `request` are sent.
// Fixed mode (anyLength false): exactly replyLength bytes must be read.
// Any-length mode: replyLength is the buffer's capacity; the reply's own count
// byte tells its length. `bytesRead`, when given, receives the number of bytes
// the successful attempt read (0 on failure), so that a caller never trusts a
// count byte beyond what arrived.
int DirectSerialTransact(std::uint8_t* reply, int comNumber, const std::uint8_t* request,
                         int replyLength, int replyWaitMs, bool anyLength,
                         int* bytesRead = nullptr, int attempts = kExchangeAttempts);

}  // namespace ravex::link
