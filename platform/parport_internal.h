// Inside the platform: the system calls behind the ppdev port backend, so
// that tests can put a fake device in their place.
#pragma once

struct ParportOps {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
};

// nullptr puts the real system calls back.
void parport_set_ops(const ParportOps* ops);
