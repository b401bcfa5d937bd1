// ravexctl: the logger commands of the main window without a window, for scripts.
#include "ctl/ctl_commands.h"
#include "link/serial_port.h"

int main(int argc, char** argv) {
    const int status = ravex::ctl::RunCtl(argc, argv);
    ravex::link::ReleaseSharedPort();
    return status;
}
