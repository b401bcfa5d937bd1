// Where a panel of the main window gets its logger: built afresh at every
// press from what the operator has set (the link, the COM number, the TCP
// endpoint and the address). The panel calls one Logger method and shows
// what comes back; which link, reply and wait a command takes is the
// Logger's business.
#pragma once

#include <string>

#include "device/logger.h"
#include "operations/operations.h"

namespace ravex::operations {

class ILoggerSource {
  public:
    // The logger as the operator has set it up at this moment.
    virtual device::Logger CurrentLogger() = 0;
    // Takes note of a write made through one of its loggers, after its
    // message was shown: the operation with its values and that message. A
    // write refused before sending is not written.
    virtual void RecordWrite(const Write& write, const std::string& result) = 0;

  protected:
    ~ILoggerSource() = default;
};

}  // namespace ravex::operations
