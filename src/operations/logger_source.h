// Where a panel of the main window gets its logger: built afresh at every
// press from what the operator has set (the link, the COM number, the TCP
// endpoint and the address). The panel calls one Logger method and shows
// what comes back; which link, reply and wait a command takes is the
// Logger's business.
#pragma once

#include <string>

#include "device/logger.h"
#include "operations/acting.h"
#include "operations/operations.h"

namespace ravex::operations {

class ILoggerSource {
  public:
    // The logger as the operator has set it up at this moment.
    virtual device::Logger CurrentLogger() = 0;
    // Who writes through it at this moment, and the reason the operator gave
    // for the change (none in open mode, where none is asked).
    virtual Acting CurrentActing() = 0;
    // Takes note of a write made through one of its loggers, after its
    // message was shown: the operation with its values and that message. A
    // write whose values were refused before sending is not written; one
    // refused for who made it is, with the refusal as its message.
    virtual void RecordWrite(const Write& write, const std::string& result) = 0;

  protected:
    ~ILoggerSource() = default;
};

}  // namespace ravex::operations
