// How many times an exchange sends its request before it gives up: the
// shared serial channel, the self-contained serial exchange and TCP all make
// three attempts unless a caller asks for fewer (the bus scan's quick mode
// makes one). Each attempt keeps its full wait whatever the count.
#pragma once

namespace ravex::link {

inline constexpr int kExchangeAttempts = 3;

}  // namespace ravex::link
