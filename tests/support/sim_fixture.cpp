/*
 * Runs a simulator for each test in a port directory of its own, published through
 * RAVEXTOOL_PORT_DIR. SetUp creates the directory before the simulator that needs its path, and
 * TearDown releases them in reverse. The variable belongs to the whole process, so its former
 * state is put back afterwards.
 */
#include "support/sim_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "link/serial_port.h"

namespace ravex::test {

ScopedPortDir::ScopedPortDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravex-ports-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    if (const char* old = std::getenv("RAVEXTOOL_PORT_DIR")) {
        // Tells a variable that was set but empty from one that was unset.
        hadPrevious_ = true;
        previous_ = old;
    }
    setenv("RAVEXTOOL_PORT_DIR", path_.c_str(), 1);
}

ScopedPortDir::~ScopedPortDir() {
    if (hadPrevious_) {
        setenv("RAVEXTOOL_PORT_DIR", previous_.c_str(), 1);
    } else {
        unsetenv("RAVEXTOOL_PORT_DIR");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

PortErrorRecorder::PortErrorRecorder() {
    link::SetPortErrorSink([this](const std::string& text, const std::string& caption) {
        texts.push_back(text);
        captions.push_back(caption);
    });
}

// The sink captured this object, so it must not outlive it.
PortErrorRecorder::~PortErrorRecorder() { link::SetPortErrorSink(nullptr); }

void SimFixture::SetUp() {
    portDir_ = std::make_unique<ScopedPortDir>();
    sim::LoggerSimulator::Options options;
    options.portDir = portDir_->Path();
    options.comNumber = kCom;
    sim_ = std::make_unique<sim::LoggerSimulator>(options);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
}

void SimFixture::TearDown() {
    // TearDown also runs after a failed SetUp, when there may be no simulator.
    if (sim_) {
        sim_->Stop();
    }
    sim_.reset();
    portDir_.reset();
}

}  // namespace ravex::test
