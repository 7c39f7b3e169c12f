// Makes a ppdev stand-in's files: ppdev_standin_setup DIR [BASE], BASE the
// ports' base address in hexadecimal as the kernel would show it (default
// 378).  ppdev_standin_setup --wire DIR strobe|data4 rewires the cable of
// a stand-in in use, for both machines at once: the cable of the program's
// own description (Strobe to Busy) or the PLIP cable (Data 4 to Busy).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ppdev_standin.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--wire") == 0) {
        const std::string cable = std::string(argv[2]) + "/cable";
        if (access(cable.c_str(), R_OK | W_OK) != 0) {
            std::perror(cable.c_str());
            return 1;
        }
        StandinInputs inputs = STANDIN_RIGHT_CABLE;
        if (std::strcmp(argv[3], "data4") == 0) inputs.busy = STANDIN_D0 + 4;
        else if (std::strcmp(argv[3], "strobe") != 0) {
            std::fprintf(stderr, "ppdev_standin_setup: the cable is strobe or data4, not %s\n", argv[3]);
            return 2;
        }
        ppdev_standin_cable(argv[2], 0, inputs);
        ppdev_standin_cable(argv[2], 1, inputs);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: ppdev_standin_setup DIR [BASE]\n       ppdev_standin_setup --wire DIR strobe|data4\n");
        return 2;
    }
    const unsigned base = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16)) : 0x378;
    if (ppdev_standin_create(argv[1], base) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
