// Makes a ppdev stand-in's files: ppdev_standin_setup DIR [BASE], BASE the
// ports' base address in hexadecimal as the kernel would show it (default 378).
#include <cstdio>
#include <cstdlib>

#include "ppdev_standin.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ppdev_standin_setup DIR [BASE]\n");
        return 2;
    }
    const unsigned base = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 16)) : 0x378;
    if (ppdev_standin_create(argv[1], base) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
