// A small stand-in for /dev, /sys, /proc and the port directory in a temporary
// directory: two USB adapters (an FTDI one on ttyUSB0 with a by-id name, a
// CDC-ACM board on ttyACM0), ttyUSB1 without sysfs, a real UART on ttyS0 and
// an empty ttyS1 placeholder, brltty and ModemManager, and minicom holding
// ttyUSB0. Device nodes are plain files: nothing here needs root.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "link/port_doctor.h"

namespace ravex::test {

class FakeSystemTree {
  public:
    static constexpr const char* kFtdiById = "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
    static constexpr int kMinicomPid = 303;
    static constexpr int kBrlttyPid = 101;
    static constexpr int kModemManagerPid = 202;

    FakeSystemTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ravex-fake-tree-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        paths.devDir = (root_ / "dev").string();
        paths.sysDir = (root_ / "sys").string();
        paths.procDir = (root_ / "proc").string();
        paths.portDir = (root_ / "ports").string();
        namespace fs = std::filesystem;
        for (const char* dir :
             {"dev/serial/by-id", "ports", "proc", "sys/class/tty",
              "sys/bus/usb-serial/drivers/ftdi_sio", "sys/bus/usb/drivers/cdc_acm",
              "sys/bus/platform/drivers/serial8250"}) {
            fs::create_directories(root_ / dir);
        }
        for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyS1"}) {
            Write("dev/" + std::string(node), "");
        }
        fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id" / kFtdiById);

        // FTDI: usb device 1-1, interface 1-1:1.0, usb-serial port ttyUSB0.
        const std::string ftdi = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
        Write(ftdi + "/idVendor", "0403\n");
        Write(ftdi + "/idProduct", "6001\n");
        Write(ftdi + "/product", "FT232R USB UART\n");
        Write(ftdi + "/manufacturer", "FTDI\n");
        fs::create_directories(root_ / ftdi / "1-1:1.0/ttyUSB0");
        fs::create_symlink(root_ / "sys/bus/usb-serial/drivers/ftdi_sio",
                           root_ / ftdi / "1-1:1.0/ttyUSB0/driver");
        ClassEntry("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");

        // CDC-ACM: the tty's device is the interface itself.
        const std::string acm = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
        Write(acm + "/idVendor", "2341\n");
        Write(acm + "/idProduct", "0043\n");
        Write(acm + "/product", "Arduino Uno\n");
        fs::create_directories(root_ / acm / "1-2:1.0");
        fs::create_symlink(root_ / "sys/bus/usb/drivers/cdc_acm", root_ / acm / "1-2:1.0/driver");
        ClassEntry("ttyACM0", acm + "/1-2:1.0");

        // A UART on the platform bus, and a placeholder without one.
        fs::create_directories(root_ / "sys/devices/platform/serial8250/tty0");
        fs::create_symlink(root_ / "sys/bus/platform/drivers/serial8250",
                           root_ / "sys/devices/platform/serial8250/tty0/driver");
        ClassEntry("ttyS0", "sys/devices/platform/serial8250/tty0");
        fs::create_directories(root_ / "sys/class/tty/ttyS1");

        Process(kBrlttyPid, "brltty");
        Process(kModemManagerPid, "ModemManager");
        Process(kMinicomPid, "minicom");
        fs::create_symlink("/dev/null", root_ / "proc/303/fd/0");
        fs::create_symlink(root_ / "dev/ttyUSB0", root_ / "proc/303/fd/3");
        Process(404, "bash");
        fs::create_symlink("/dev/pts/0", root_ / "proc/404/fd/0");
        fs::create_directories(root_ / "proc/505");  // gone half-way: no comm, no fd
        fs::create_directories(root_ / "proc/sys");  // not a process
    }
    ~FakeSystemTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FakeSystemTree(const FakeSystemTree&) = delete;
    FakeSystemTree& operator=(const FakeSystemTree&) = delete;

    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    std::string Dev(const std::string& name) const { return Path("dev/" + name); }
    std::string Port(int com) const { return Path("ports/com" + std::to_string(com)); }
    // comN in the port directory, a symlink to `target`.
    void PublishCom(int com, const std::string& target) const {
        std::filesystem::create_symlink(target, Port(com));
    }
    void Write(const std::string& relative, const std::string& text) const {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    link::DoctorPaths paths;

  private:
    void ClassEntry(const std::string& tty, const std::string& device) const {
        std::filesystem::create_directories(root_ / "sys/class/tty" / tty);
        std::filesystem::create_symlink(root_ / device, root_ / "sys/class/tty" / tty / "device");
    }
    void Process(int pid, const std::string& comm) const {
        Write("proc/" + std::to_string(pid) + "/comm", comm + "\n");
        std::filesystem::create_directories(root_ / "proc" / std::to_string(pid) / "fd");
    }

    std::filesystem::path root_;
};

}  // namespace ravex::test
