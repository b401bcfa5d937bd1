// Shared fixtures: a private port directory, an embedded logger simulator on a
// real pty and a real TCP socket, a fixed network endpoint, and a recorder for
// the serial configuration error box.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/net_link.h"
#include "sim/logger_simulator.h"

namespace ravex::test {

// A fresh temporary directory that RAVEXTOOL_PORT_DIR points at while it lives.
class ScopedPortDir {
public:
    ScopedPortDir();
    ~ScopedPortDir();
    ScopedPortDir(const ScopedPortDir&) = delete;
    ScopedPortDir& operator=(const ScopedPortDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The endpoint a main window would hand over.
class FixedEndpoint : public link::INetEndpointSource {
public:
    FixedEndpoint(std::string ip, int port) : ip_(std::move(ip)), port_(port) {}
    void ReadNetEndpoint(std::string& ipAddress, int& tcpPort) override {
        ++reads;
        ipAddress = ip_;
        tcpPort = port_;
    }
    int reads = 0;

private:
    std::string ip_;
    int port_;
};

// Records every configuration error box of the serial channel while it lives.
class PortErrorRecorder {
public:
    PortErrorRecorder();
    ~PortErrorRecorder();
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

// A simulator serving COM kCom of a private port directory and a TCP port on
// 127.0.0.1, unpaced, started before each test.
class SimFixture : public ::testing::Test {
protected:
    static constexpr int kCom = 3;
    void SetUp() override;
    void TearDown() override;
    sim::LoggerSimulator& Sim() { return *sim_; }
    FixedEndpoint Endpoint() const { return FixedEndpoint("127.0.0.1", sim_->TcpPort()); }

    std::unique_ptr<ScopedPortDir> portDir_;
    std::unique_ptr<sim::LoggerSimulator> sim_;
};

}  // namespace ravex::test
