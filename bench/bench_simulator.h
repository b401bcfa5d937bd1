// The logger simulator a benchmark runs against: started once for the whole
// program in a private port folder (RAVEXTOOL_PORT_DIR points there, so COM
// `com` is the simulator's), stopped at exit. No Qt.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <stdlib.h>

#include "sim/logger_simulator.h"

namespace ravex::bench {

// `prepare` may change the options and serve more loggers before the start.
// A simulator that cannot start ends the benchmark: its figures would mean
// nothing.
inline std::unique_ptr<sim::LoggerSimulator> StartBenchSimulator(
    int com, const std::function<void(sim::LoggerSimulator::Options&)>& options = {},
    const std::function<bool(sim::LoggerSimulator&)>& prepare = {}) {
    std::string dir = (std::filesystem::temp_directory_path() / "ravex-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    setenv("RAVEXTOOL_PORT_DIR", dir.c_str(), 1);
    sim::LoggerSimulator::Options o;
    o.portDir = dir;
    o.comNumber = com;
    if (options) {
        options(o);
    }
    auto s = std::make_unique<sim::LoggerSimulator>(o);
    if ((prepare && !prepare(*s)) || !s->Start()) {
        std::abort();
    }
    return s;
}

}  // namespace ravex::bench
