// Child programs: the command interpreter of the shell escape.
#include "platform/host.h"

int host_run_program(const char* name) {
    (void)name;
    return -1;
}
