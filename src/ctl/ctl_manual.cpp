// Makes ravexctl's manual page at build time: the page as written, with the
// entries of the setting commands from the settings table at its marker, so
// that a setting added to the table is in the installed manual.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "operations/settings.h"

namespace {

// The line of the written manual page that the entries replace.
constexpr char kSettingsManualMarker[] = ".\\\" The setting commands come here";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ravexctl_manual PAGE.in PAGE.out\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "ravexctl_manual: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream page;
    std::string line;
    int markers = 0;
    while (std::getline(in, line)) {
        if (line.rfind(kSettingsManualMarker, 0) == 0) {
            page << ravex::operations::SettingsManual();
            ++markers;
        } else {
            page << line << '\n';
        }
    }
    // A page without its marker would quietly lose every setting command.
    if (markers != 1) {
        std::fprintf(stderr, "ravexctl_manual: %s holds the settings marker %d times, not once\n", argv[1],
                     markers);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "ravexctl_manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
