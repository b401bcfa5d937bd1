// Makes ravexctl's manual page at build time: the page as written, with the
// entries of the setting commands from the settings table at its marker, and
// the audit trail's lines of the operations defined beside their rows at
// theirs, so that a setting added to the table is in the installed manual.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "operations/settings.h"

namespace {

// The lines of the written manual page that the table's parts replace, each
// there once.
struct Marker {
    const char* line;
    std::string (*text)();
};
const Marker kMarkers[] = {
    {".\\\" The setting commands come here", ravex::operations::SettingsManual},
    {".\\\" The operations of the settings rows come here", ravex::operations::RowOperationsManual},
    {".\\\" Their values come here", ravex::operations::RowOperationExamplesManual},
};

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
    int seen[std::size(kMarkers)] = {};
    while (std::getline(in, line)) {
        bool marker = false;
        for (std::size_t k = 0; k < std::size(kMarkers); ++k) {
            if (line.rfind(kMarkers[k].line, 0) == 0) {
                page << kMarkers[k].text();
                ++seen[k];
                marker = true;
            }
        }
        if (!marker) {
            page << line << '\n';
        }
    }
    // A page without a marker would quietly lose what goes there.
    for (std::size_t k = 0; k < std::size(kMarkers); ++k) {
        if (seen[k] != 1) {
            std::fprintf(stderr, "ravexctl_manual: %s holds the marker \"%s\" %d times, not once\n", argv[1],
                         kMarkers[k].line, seen[k]);
            return 1;
        }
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
