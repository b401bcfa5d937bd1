/*
 * Checks how a COM number is turned into a device path, using temporary directories in place of
 * the real ones. ResolveComPortIn() is given both directories and looks for an entry comN in the
 * port directory first, then for ttyUSB, ttyACM and ttyS with index N - 1 in the device directory.
 * The later tests go through PortDirectory() and ResolveComPort(), which read the environment, so
 * an EnvGuard has to be in place before a variable is changed.
 */
#include "link/com_port_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ravex::link {
namespace {

namespace fs = std::filesystem;

// A port directory and a stand-in for /dev, both private to one test.
class ComMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ravex-map-XXXXXX").string();
        // mkdtemp() replaces the X characters in the string itself, so the pattern is the real
        // path only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(PortDir());
        fs::create_directory(DevDir());
    }
    void TearDown() override {
        // With an error code remove_all() reports a failure without throwing, so cleaning up
        // cannot fail a test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string PortDir() const { return (root_ / "ports").string(); }
    std::string DevDir() const { return (root_ / "dev").string(); }

    fs::path root_;
};

struct MappingCase {
    const char* what;
    int com;
    std::vector<std::string> devices;  // files in the fake dev directory
    const char* portEntryTarget;       // comN in the port dir points here (nullptr: no entry)
    const char* expected;              // "port:<name>" or "dev:<name>" or nullptr
};

TEST_F(ComMappingTest, FollowsTheRuleInOrder) {
    // COM 3 maps to index 2, so ttyUSB3 and ttyS3 do not match it. The cases for 0 and -2 offer a
    // port entry and also the names N - 1 would give, ttyUSB-1 and ttyS-3, to show that numbers
    // below 1 are refused before any lookup.
    const MappingCase cases[] = {
        {"port entry wins over every tty", 3, {"ttyUSB2", "ttyACM2", "ttyS2"}, "dev/ttyUSB2", "port:com3"},
        {"dangling port entry still wins", 3, {"ttyUSB2"}, "dev/gone", "port:com3"},
        {"ttyUSB before ttyACM and ttyS", 3, {"ttyUSB2", "ttyACM2", "ttyS2"}, nullptr, "dev:ttyUSB2"},
        {"ttyACM before ttyS", 3, {"ttyACM2", "ttyS2"}, nullptr, "dev:ttyACM2"},
        {"ttyS last", 3, {"ttyS2"}, nullptr, "dev:ttyS2"},
        {"the tty index is n-1", 3, {"ttyUSB3", "ttyS3"}, nullptr, nullptr},
        {"two-digit numbers", 12, {"ttyACM11"}, nullptr, "dev:ttyACM11"},
        {"COM 1 is index 0", 1, {"ttyS0"}, nullptr, "dev:ttyS0"},
        {"nothing there", 4, {}, nullptr, nullptr},
        {"COM 0 leads nowhere", 0, {"ttyS0", "ttyUSB-1"}, "dev/ttyS0", nullptr},
        {"negative numbers lead nowhere", -2, {"ttyS0", "ttyS-3"}, "dev/ttyS0", nullptr},
    };
    int index = 0;
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directories, so the files of one cannot satisfy the next.
        const fs::path caseRoot = root_ / std::to_string(index++);
        const std::string portDir = (caseRoot / "ports").string();
        const std::string devDir = (caseRoot / "dev").string();
        fs::create_directories(portDir);
        fs::create_directories(devDir);
        for (const std::string& d : c.devices) {
            std::ofstream(fs::path(devDir) / d).put('x');
        }
        if (c.portEntryTarget != nullptr) {
            // The link is made even if its target does not exist, as with "dev/gone"; an entry
            // counts by being there, not by leading anywhere.
            fs::create_symlink(caseRoot / c.portEntryTarget,
                               fs::path(portDir) / ("com" + std::to_string(c.com)));
        }
        const std::optional<std::string> got = ResolveComPortIn(portDir, devDir, c.com);
        if (c.expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << *got;
            continue;
        }
        const std::string want(c.expected);
        // rfind() from position 0 tests for a prefix; 5 and 4 are the lengths of "port:" and
        // "dev:".
        const std::string expectedPath = want.rfind("port:", 0) == 0
                                             ? portDir + "/" + want.substr(5)
                                             : devDir + "/" + want.substr(4);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expectedPath);
    }
}

TEST_F(ComMappingTest, PortEntryMayBeADeviceItself) {
    std::ofstream(fs::path(PortDir()) / "com7").put('x');
    EXPECT_EQ(ResolveComPortIn(PortDir(), DevDir(), 7), PortDir() + "/com7");
}

// Restores the environment variables a test changes.
class EnvGuard {
public:
    // The value is copied because a later setenv() may invalidate what getenv() returned. had_
    // keeps an unset variable apart from an empty one, so the destructor can restore either state.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) {
            had_ = true;
            value_ = v;
        }
    }
    ~EnvGuard() {
        if (had_) {
            setenv(name_, value_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST_F(ComMappingTest, PortDirectoryComesFromTheEnvironmentOrHome) {
    EnvGuard portDirGuard("RAVEXTOOL_PORT_DIR");
    EnvGuard homeGuard("HOME");

    setenv("RAVEXTOOL_PORT_DIR", PortDir().c_str(), 1);
    EXPECT_EQ(PortDirectory(), PortDir());

    setenv("HOME", "/home/operator", 1);
    unsetenv("RAVEXTOOL_PORT_DIR");
    EXPECT_EQ(PortDirectory(), "/home/operator/.config/ravextool/ports");
    // An empty variable counts as unset and leads to the directory under HOME again.
    setenv("RAVEXTOOL_PORT_DIR", "", 1);
    EXPECT_EQ(PortDirectory(), "/home/operator/.config/ravextool/ports");
}

TEST_F(ComMappingTest, ResolveComPortUsesThePortDirectory) {
    EnvGuard portDirGuard("RAVEXTOOL_PORT_DIR");
    setenv("RAVEXTOOL_PORT_DIR", PortDir().c_str(), 1);
    fs::create_symlink("/dev/null", fs::path(PortDir()) / "com200");
    // The result is the path of the link itself, not the /dev/null it points to.
    EXPECT_EQ(ResolveComPort(200), PortDir() + "/com200");
    EXPECT_FALSE(ResolveComPort(0).has_value());
}

}  // namespace
}  // namespace ravex::link
