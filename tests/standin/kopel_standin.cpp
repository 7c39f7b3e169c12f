// The program with its ppdev calls going to the stand-in of
// tests/support/ppdev_standin.h instead of the kernel, set up from the
// environment before the program starts:
//   KOPEL_PPDEV_STANDIN=DIR       the stand-in's directory (made by ppdev_standin_setup)
//   KOPEL_PPDEV_MACHINE=0|1       which of its two machines this program runs on
//   KOPEL_PPDEV_WIRING=strobe|data4   the cable: Strobe to Busy, or Data 4 to Busy
//   KOPEL_PPDEV_ACCESS_NS=N       what one register access costs (default 1500)
// Everything else is the program as it is; its devices are DIR/pcK/parport0 etc.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bus/parport_internal.h"
#include "ppdev_standin.h"

namespace {

struct Install {
    Install() {
        const char* dir = std::getenv("KOPEL_PPDEV_STANDIN");
        if (!dir || !*dir) return;
        const char* machine = std::getenv("KOPEL_PPDEV_MACHINE");
        const char* wiring = std::getenv("KOPEL_PPDEV_WIRING");
        const char* cost = std::getenv("KOPEL_PPDEV_ACCESS_NS");
        const ParportOps* ops = ppdev_standin_ops(
            dir, machine && std::strcmp(machine, "1") == 0 ? 1 : 0,
            wiring && std::strcmp(wiring, "data4") == 0 ? StandinWiring::data4_to_busy : StandinWiring::strobe_to_busy,
            cost ? std::atol(cost) : 1500);
        if (!ops) {
            std::fprintf(stderr, "kopel_standin: no stand-in in %s\n", dir);
            std::exit(70);
        }
        parport_set_ops(ops);
    }
} install;

}  // namespace
