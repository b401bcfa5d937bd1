// The port doctor's probes against a fake /dev, /sys and /proc tree, its
// probes of real files and a real pty, the explanations of failed opens, and
// the per-thread note of a failed open that OpenExclusiveDevice leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/port_doctor.h"
#include "link/serial_port.h"
#include "support/fake_system_tree.h"
#include "support/sim_fixture.h"

namespace ravex::link {
namespace {

using test::FakeSystemTree;

// An empty part counts as found, so entries in the lists of expected and forbidden text must not
// be empty.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- probes over the fake tree ----------------------------------------------

class FakeTree : public ::testing::Test {
  protected:
    // Built anew for each test, so links published by one test are not seen by the next. Probes
    // are given tree.paths and so look at this tree instead of the real system.
    FakeSystemTree tree;
};

TEST_F(FakeTree, DescribesAUsbAdapterThroughItsPortDirectoryLink) {
    // COM 5 leads to the by-id name, which is itself a link to ttyUSB0. The probe has to follow
    // both steps before it has the tty name under which the driver and USB facts are found.
    tree.PublishCom(5, tree.Path("dev/serial/by-id/") + FakeSystemTree::kFtdiById);
    const DeviceFacts f = DescribeDevice(tree.paths, tree.Port(5));
    EXPECT_TRUE(f.exists);
    EXPECT_EQ(f.realPath, tree.Dev("ttyUSB0"));
    EXPECT_EQ(f.ttyName, "ttyUSB0");
    EXPECT_EQ(f.byId, std::vector<std::string>{FakeSystemTree::kFtdiById});
    EXPECT_EQ(f.driver, "ftdi_sio");
    EXPECT_EQ(f.vendorId, "0403");
    EXPECT_EQ(f.productId, "6001");
    EXPECT_EQ(f.product, "FT232R USB UART");
    EXPECT_EQ(f.manufacturer, "FTDI");
}

TEST_F(FakeTree, DeviceFactsPerKindOfLine) {
    struct Case {
        const char* node;
        const char* driver;
        const char* vendor;
        const char* product;
    };
    const Case cases[] = {
        {"ttyACM0", "cdc_acm", "2341", "Arduino Uno"},  // the tty's device is the interface
        {"ttyS0", "serial8250", "", ""},                // a UART has no USB parent
        {"ttyUSB1", "", "", ""},                        // nothing in sysfs at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // Facts that cannot be found stay empty strings and do not make the device count as
        // missing: ttyUSB1 exists although nothing else is known about it.
        const DeviceFacts f = DescribeDevice(tree.paths, tree.Dev(c.node));
        EXPECT_TRUE(f.exists);
        EXPECT_TRUE(f.byId.empty());
        EXPECT_EQ(f.driver, c.driver);
        EXPECT_EQ(f.vendorId, c.vendor);
        EXPECT_EQ(f.product, c.product);
    }
    // A dangling port-directory link: nothing there, nothing known.
    tree.PublishCom(7, tree.Path("dev/ttyUSB9"));
    const DeviceFacts gone = DescribeDevice(tree.paths, tree.Port(7));
    EXPECT_FALSE(gone.exists);
    EXPECT_TRUE(gone.realPath.empty());
    EXPECT_TRUE(gone.driver.empty());
}

TEST_F(FakeTree, ListsTheLinesPresentWithTheComNumbersThatReachThem) {
    // Four port entries cover the ways a link can relate to the listing: through by-id to a listed
    // line, to nothing, to a file outside the device directory, and to a line that already has
    // another number by its index.
    tree.PublishCom(5, tree.Path("dev/serial/by-id/") + FakeSystemTree::kFtdiById);
    tree.PublishCom(7, tree.Path("dev/ttyUSB9"));  // dangling
    tree.Write("elsewhere/pty", "");
    tree.PublishCom(9, tree.Path("elsewhere/pty"));  // outside the device directory
    tree.PublishCom(2, tree.Dev("ttyACM0"));         // takes COM 2 from ttyUSB1

    const std::vector<SerialDevice> devices = ListSerialDevices(tree.paths);
    std::vector<std::string> listed;
    for (const SerialDevice& d : devices) {
        listed.push_back(d.facts.path);
    }
    // ttyS1 has no driver and is left out; com5 and com2 lead to listed lines.
    EXPECT_EQ(listed,
              (std::vector<std::string>{tree.Dev("ttyACM0"), tree.Dev("ttyS0"), tree.Dev("ttyUSB0"),
                                        tree.Dev("ttyUSB1"), tree.Port(7), tree.Port(9)}));
    // Returns {-1} for a path that is not listed at all, which keeps that apart from a listed
    // device that no COM number reaches, whose list is empty.
    const auto comsOf = [&](const std::string& path) {
        for (const SerialDevice& d : devices) {
            if (d.facts.path == path) {
                return d.comNumbers;
            }
        }
        return std::vector<int>{-1};
    };
    // ttyACM0 is COM 1 by its index, but ttyUSB0 wins COM 1; com2 gives it COM 2.
    EXPECT_EQ(comsOf(tree.Dev("ttyACM0")), std::vector<int>{2});
    // Index 0 would make this COM 1 as well, but ttyUSB0 comes first for that number.
    EXPECT_EQ(comsOf(tree.Dev("ttyS0")), std::vector<int>{});
    EXPECT_EQ(comsOf(tree.Dev("ttyUSB0")), (std::vector<int>{1, 5}));
    // Index 1 gives COM 2, but the com2 entry points at ttyACM0 and an entry in the port directory
    // beats the index.
    EXPECT_EQ(comsOf(tree.Dev("ttyUSB1")), std::vector<int>{});
    EXPECT_EQ(comsOf(tree.Port(7)), std::vector<int>{7});
    EXPECT_EQ(comsOf(tree.Port(9)), std::vector<int>{9});
    // Positions 4 and 5 are the com7 and com9 entries in the order checked above. A dangling entry
    // is still listed, so the user can see which number is broken.
    EXPECT_FALSE(devices[4].facts.exists);
    EXPECT_FALSE(devices[4].canOpen);
    EXPECT_TRUE(devices[5].facts.exists);
}

TEST_F(FakeTree, ComSummaryNamesDriverProductAndById) {
    tree.PublishCom(5, tree.Path("dev/serial/by-id/") + FakeSystemTree::kFtdiById);
    tree.PublishCom(7, tree.Path("dev/ttyUSB9"));
    struct Case {
        int com;
        std::string expected;
    };
    // The cases go from most to least known. A port directory entry is shown by its own path,
    // otherwise the device found by index is shown. COM 7 has an entry without a device and keeps
    // its path, while COM 3 and COM 0 lead to no path at all.
    const Case cases[] = {
        {5, "COM 5 → " + tree.Port(5) + " (ftdi_sio, FT232R USB UART, by-id " +
                FakeSystemTree::kFtdiById + ")"},
        {1, "COM 1 → " + tree.Dev("ttyUSB0") + " (ftdi_sio, FT232R USB UART, by-id " +
                FakeSystemTree::kFtdiById + ")"},
        {2, "COM 2 → " + tree.Dev("ttyUSB1")},  // nothing known: the bare form
        {7, "COM 7 → " + tree.Port(7) + " (没有设备)"},
        {3, "COM 3 → 没有设备"},
        {0, "COM 0 → 没有设备"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComPortSummary(tree.paths, c.com), c.expected);
    }
}

TEST_F(FakeTree, FindsTheHolderAndTheGrabbersSkippingWhatCannotBeRead) {
    // The holder is matched by the device its open descriptor leads to, so the name used to ask
    // does not matter.
    EXPECT_EQ(FindHolders(tree.paths, tree.Dev("ttyUSB0")),
              (std::vector<ProcessRef>{{FakeSystemTree::kMinicomPid, "minicom"}}));
    // Asked through the by-id name, the same device.
    EXPECT_EQ(FindHolders(tree.paths, tree.Path("dev/serial/by-id/") + FakeSystemTree::kFtdiById),
              (std::vector<ProcessRef>{{FakeSystemTree::kMinicomPid, "minicom"}}));
    EXPECT_TRUE(FindHolders(tree.paths, tree.Dev("ttyUSB1")).empty());

    const PortGrabbers grabbers = FindPortGrabbers(tree.paths);
    EXPECT_EQ(grabbers.brltty, (std::vector<ProcessRef>{{FakeSystemTree::kBrlttyPid, "brltty"}}));
    EXPECT_EQ(grabbers.modemManager,
              (std::vector<ProcessRef>{{FakeSystemTree::kModemManagerPid, "ModemManager"}}));

    // A missing /proc gives empty lists, not an error, since a diagnosis must still be possible
    // without it.
    FakeSystemTree quiet;
    std::filesystem::remove_all(quiet.Path("proc"));  // no /proc at all
    EXPECT_TRUE(FindPortGrabbers(quiet.paths).brltty.empty());
    EXPECT_TRUE(FindHolders(quiet.paths, quiet.Dev("ttyUSB0")).empty());
}

TEST_F(FakeTree, ProbeOfAFailedOpenGathersWhatTheExplanationNeeds) {
    // The failed open is reported for the com5 path, yet driver and holder belong to ttyUSB0, so
    // the probe has to resolve the link first.
    tree.PublishCom(5, tree.Dev("ttyUSB0"));
    const OpenFailureReport r = ProbeOpenFailure(tree.paths, 5, tree.Port(5), EBUSY);
    EXPECT_EQ(r.device.driver, "ftdi_sio");
    EXPECT_EQ(r.holders, (std::vector<ProcessRef>{{FakeSystemTree::kMinicomPid, "minicom"}}));
    EXPECT_EQ(r.grabbers.brltty.size(), 1U);
    // ttyACM0, ttyS0, ttyUSB0 and ttyUSB1. The com5 entry leads to a line already listed and adds
    // none.
    EXPECT_EQ(r.present.size(), 4U);
    EXPECT_EQ(r.portDir, tree.paths.portDir);
    const std::string text = DiagnosisText(r);
    EXPECT_TRUE(Contains(text, "minicom（PID 303）")) << text;
}

// ---- explanations -------------------------------------------------------------

OpenFailureReport BaseReport(int error) {
    // The starting point for the cases below: COM 3 has an entry, its device exists, and alice is
    // not marked as a member of its group, dialout. One other device is present, so the list of
    // existing lines is not empty unless a case clears it.
    OpenFailureReport r;
    r.comNumber = 3;
    r.path = "/home/op/.config/ravextool/ports/com3";
    r.error = error;
    r.portDir = "/home/op/.config/ravextool/ports";
    r.device.path = *r.path;
    r.device.exists = true;
    r.device.realPath = "/dev/ttyUSB2";
    r.access.statOk = true;
    r.access.userName = "alice";
    r.access.groupName = "dialout";
    SerialDevice moved;
    moved.facts.path = "/dev/ttyUSB3";
    moved.facts.realPath = "/dev/ttyUSB3";
    moved.facts.exists = true;
    moved.facts.byId = {"usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"};
    // ttyUSB3 has index 3, which makes it COM 4.
    moved.comNumbers = {4};
    r.present = {moved};
    return r;
}

// Each case changes the base report, then checks text that must appear and text that must not. The
// second list matters as much as the first: it catches advice that belongs to a neighbouring
// cause, such as usermod for a user who is already in the group.
TEST(PortDiagnosis, ExplainsEachKindOfFailureWithItsFix) {
    struct Case {
        const char* name;
        std::function<void(OpenFailureReport&)> setUp;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    // Captured by reference in the busy case, so it has to outlive the loop that runs the cases.
    const ProcessRef minicom{303, "minicom"};
    const Case cases[] = {
        {"PermissionOutsideTheGroup",
         [](OpenFailureReport& r) { r.error = EACCES; },
         {"alice", "/home/op/.config/ravextool/ports/com3", "dialout",
          "\n    sudo usermod -aG dialout alice\n", "注销并重新登录"},
         {"已经在", "登录会话"}},
        {"PermissionGroupNamedByTheDevice",
         [](OpenFailureReport& r) {
             r.error = EACCES;
             // A different group proves that the command is built from the device's own group and
             // not from a fixed dialout.
             r.access.groupName = "uucp";
         },
         {"sudo usermod -aG uucp alice"},
         {"dialout"}},
        {"PermissionAlthoughInTheGroup",
         [](OpenFailureReport& r) {
             r.error = EACCES;
             // The running process already has the group, so joining it again would not help; the
             // text turns to ACLs and udev instead.
             r.access.inProcessGroups = true;
             r.access.inDatabaseGroups = true;
         },
         {"已经在 dialout 组里", "ACL", "udev"},
         {"usermod"}},
        {"PermissionSessionOlderThanTheGroupChange",
         [](OpenFailureReport& r) {
             // EPERM is explained like EACCES. Membership in the database but not in the process
             // means the session began before the change, so the advice is to log in again.
             r.error = EPERM;
             r.access.inDatabaseGroups = true;
         },
         {"已经加入 dialout 组", "登录会话早于", "注销并重新登录"},
         {"usermod"}},
        {"DanglingLink",
         [](OpenFailureReport& r) {
             r.error = ENOENT;
             r.device.exists = false;
             // The path stays set while its target is gone, which is what separates a dangling
             // entry from a number without any entry.
             r.device.realPath.clear();
         },
         {"COM 3 指向 /home/op/.config/ravextool/ports/com3", "没有设备", "ttyUSB0 变成 ttyUSB1",
          "/dev/serial/by-id", "现有的串口设备：\n",
          "  /dev/ttyUSB3 (by-id usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0)：COM 4\n"},
         {"usermod", "占用"}},
        {"NumberLeadsNowhere",
         [](OpenFailureReport& r) {
             r.error = ENOENT;
             // With no path, the text names the devices that were looked for by index: COM 3 minus
             // 1 gives ttyUSB2, ttyACM2 and ttyS2.
             r.path.reset();
             r.present.clear();
         },
         {"COM 3 没有对应的设备", "端口目录 /home/op/.config/ravextool/ports 里没有 com3",
          "/dev/ttyUSB2、/dev/ttyACM2、/dev/ttyS2", "（一个也没有找到）"},
         {"usermod"}},
        {"NowhereWhileBrlttyRuns",
         [](OpenFailureReport& r) {
             // The error is still 0 here, so the missing path alone selects this explanation. Of
             // the two running programs only brltty is named, as ModemManager is mentioned for a
             // busy port.
             r.path.reset();
             r.grabbers.brltty = {{101, "brltty"}};
             r.grabbers.modemManager = {{202, "ModemManager"}};
         },
         {"brltty", "systemctl stop brltty"},
         {"ModemManager"}},
        {"ComZero",
         [](OpenFailureReport& r) {
             // COM 0 would give index -1, so the text must explain the numbering instead of naming
             // ttyUSB-1.
             r.comNumber = 0;
             r.path.reset();
         },
         {"COM 号从 1 开始"},
         {"ttyUSB-1", "com0"}},
        {"BusyWithKnownHolder",
         [&](OpenFailureReport& r) {
             r.error = EBUSY;
             // Once the holder is known the text names it and drops the remark that none was
             // found. ModemManager is still mentioned because it is running; brltty is not,
             // because it is absent.
             r.holders = {minicom};
             r.grabbers.modemManager = {{202, "ModemManager"}};
         },
         {"/home/op/.config/ravextool/ports/com3 正被另一个程序占用：minicom（PID 303）",
          "ModemManager 正在运行", "ID_MM_DEVICE_IGNORE"},
         {"找不到", "brltty"}},
        {"BusyWithUnknownHolder",
         [](OpenFailureReport& r) { r.error = EBUSY; },
         {"正被另一个程序占用", "找不到是哪个进程"},
         {"ModemManager", "brltty", "PID"}},
        {"OtherError",
         [](OpenFailureReport& r) { r.error = EIO; },
         {"打开 /home/op/.config/ravextool/ports/com3 失败", "Input/output error", "errno 5",
          "/dev/ttyUSB3"},
         {"usermod", "占用"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh report for each case keeps one case's changes out of the next. The error starts
        // at 0 and is set by the cases that depend on it.
        OpenFailureReport r = BaseReport(0);
        c.setUp(r);
        const std::string text = DiagnosisText(r);
        for (const std::string& part : c.says) {
            EXPECT_TRUE(Contains(text, part)) << "missing: " << part << "\n" << text;
        }
        for (const std::string& part : c.never) {
            EXPECT_FALSE(Contains(text, part)) << "unexpected: " << part << "\n" << text;
        }
    }
}

// ---- probes of real files ------------------------------------------------------

class RealFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ravex-doctor-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // mkdtemp makes the directory accessible to its owner only. Without search permission for
        // others, the unprivileged child could not even stat the file, and the permission test
        // would fail for the wrong reason.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        file_ = dir_ + "/line";
        const int fd = ::open(file_.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Works for the file with mode 0 too, because deleting depends on the directory's permissions
    // and not the file's.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
    std::string file_;
};

TEST_F(RealFiles, AccessOfAnOpenableFileNamesItsGroupAndUser) {
    const AccessFacts a = ProbeAccess(file_);
    EXPECT_TRUE(a.statOk);
    EXPECT_TRUE(a.accessOk);
    EXPECT_TRUE(a.openOk);
    EXPECT_FALSE(a.busy);
    EXPECT_EQ(a.groupId, getegid());
    EXPECT_TRUE(a.inProcessGroups);  // a new file gets the process's group
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(a.userName, pw->pw_name);
    // A group id may have no name, as in some containers, so the name is compared only when one
    // exists.
    if (const group* gr = getgrgid(getegid())) {
        EXPECT_EQ(a.groupName, gr->gr_name);
    }
}

TEST_F(RealFiles, AFlockHeldElsewhereIsBusy) {
    const int holder = ::open(file_.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file description, not to the process. The probe's own open
    // therefore conflicts with this one although both happen in the same process.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(ProbeAccess(file_).busy);
    EXPECT_FALSE(ProbeAccess(file_, false).busy);  // without the open nothing is tried
    ::close(holder);
    // Closing the only descriptor released the lock, so the same probe now finds the file free.
    EXPECT_FALSE(ProbeAccess(file_).busy);
    // And who holds it: this process, by its /proc entry.
    const int again = ::open(file_.c_str(), O_RDONLY);
    // Default SystemPaths means the real /proc. The descriptor opened just before must stay open
    // during the search, since it is what makes this process a holder.
    const auto holders = FindHolders(SystemPaths(), file_);
    ::close(again);
    EXPECT_NE(std::find_if(holders.begin(), holders.end(),
                           [](const ProcessRef& p) { return p.pid == getpid(); }),
              holders.end());
}

// Runs `check` in a child that has dropped to nobody (65534) when this process
// is root; its exit status is the result. 77: the drop was impossible.
int RunUnprivileged(const std::function<bool()>& check) {
    // The drop happens in a child because a process that gives up root this way cannot take it
    // back, and later tests would run as nobody.
    const pid_t child = fork();
    if (child == 0) {
        // The order is fixed: groups and gid have to change while still root, since setuid takes
        // away the right to do so. A process that is not root skips this and runs the check as it
        // is.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(77);
        }
        // _exit skips exit handlers and the flushing of buffers copied by the fork, which would
        // otherwise run or print twice.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal yields 2, which differs from success (0), a failed check (1) and
    // an impossible drop (77).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST_F(RealFiles, AFileWithoutPermissionIsRefusedToAnUnprivilegedUser) {
    // Root can open a file whatever its mode, hence the unprivileged child.
    ASSERT_EQ(chmod(file_.c_str(), 0), 0);
    const int result = RunUnprivileged([this] {
        // The result is returned as a bool because a failed EXPECT in the child would not be
        // counted in the parent. The stat still succeeds, as it needs only access to the
        // directory, and busy stays false because a refused open leaves nothing to lock.
        const AccessFacts a = ProbeAccess(file_);
        return a.statOk && !a.accessOk && a.accessError == EACCES && !a.openOk &&
               a.openError == EACCES && !a.busy;
    });
    if (result == 77) {
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    }
    EXPECT_EQ(result, 0);
}

// ---- the note OpenExclusiveDevice leaves ----------------------------------------

TEST(PortOpenFailureNote, EveryFailedOpenIsNotedPerThreadUntilTakenOrAnOpenSucceeds) {
    // OpenExclusiveDevice looks up comN entries in this temporary directory while the object
    // lives, so it must stay in scope for the whole test.
    test::ScopedPortDir ports;
    // The note lives as long as the thread, so one left by an earlier test could be mistaken for
    // the first failure here.
    ClearPortOpenFailure();
    constexpr int kNowhere = 250;  // nothing in the port directory, no /dev/tty*249
    EXPECT_LT(OpenExclusiveDevice(kNowhere), 0);
    auto note = TakePortOpenFailure();
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->comNumber, kNowhere);
    // No path was found for the number, so there is none to report, yet the error is still set.
    EXPECT_FALSE(note->path.has_value());
    EXPECT_EQ(note->error, ENOENT);
    EXPECT_FALSE(TakePortOpenFailure().has_value());  // taken once

    // A dangling entry: the path it gave, and the open's errno.
    const std::string dangling = ports.Path() + "/com4";
    std::filesystem::create_symlink(ports.Path() + "/unplugged", dangling);
    EXPECT_LT(OpenExclusiveDevice(4), 0);
    note = TakePortOpenFailure();
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->path, dangling);
    EXPECT_EQ(note->error, ENOENT);

    // Held by a flock: busy. A later open that works clears the note.
    const std::string line = ports.Path() + "/line";
    const int made = ::open(line.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(made, 0);
    std::filesystem::create_symlink(line, ports.Path() + "/com6");
    // This descriptor holds the lock until it is closed below, so both opens of COM 6 before that
    // fail with EBUSY.
    ASSERT_EQ(flock(made, LOCK_EX | LOCK_NB), 0);
    EXPECT_LT(OpenExclusiveDevice(6), 0);
    note = TakePortOpenFailure();
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->error, EBUSY);
    // This second failure is deliberately not taken. Its note is still pending when the next open
    // succeeds, so the empty result afterwards shows that success clears it.
    EXPECT_LT(OpenExclusiveDevice(6), 0);
    ::close(made);
    const int fd = OpenExclusiveDevice(6);
    EXPECT_GE(fd, 0);
    CloseExclusiveDevice(fd);
    EXPECT_FALSE(TakePortOpenFailure().has_value());

    // Another thread's failure is its own.
    std::thread([] { (void)OpenExclusiveDevice(kNowhere); }).join();
    // The thread was joined, so its failure has already happened. An empty note here shows that it
    // was stored for that thread and not shared.
    EXPECT_FALSE(TakePortOpenFailure().has_value());
}

}  // namespace
}  // namespace ravex::link
