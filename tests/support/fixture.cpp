/*
 * Points descriptor 0 at /dev/null on the first call; later calls return at once.
 */
#include "fixture.h"

#include <fcntl.h>
#include <unistd.h>

void test_stdin_detach() {
    static bool done = false;
    if (done) return;
    done = true;
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    if (null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
    }
}
