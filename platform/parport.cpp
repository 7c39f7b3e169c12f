// Real printer ports through Linux's ppdev: each claimed device serves the
// data, status and control registers of one port address.
#include "platform/parport.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host_pace.h"
#include "platform/pc_internal.h"
#include "platform/parport_internal.h"

namespace {

int real_open(const char* path, int flags) { return open(path, flags); }
int real_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int real_close(int fd) { return close(fd); }
const ParportOps real_ops = {real_open, real_ioctl, real_close};
const ParportOps* ops = &real_ops;

struct Claimed {
    int fd = -1;
    uint8_t data = 0;   // the data register reads back what was written
};
std::array<Claimed, 3> claimed;

// A turn of the link's pauses on a real port: long enough that the other
// computer sees a level although this program, or a PC under DOS in an
// interrupt handler, was off the processor for a while (100 turns at each
// turn of direction of a frame, 1000 after a handshake step).  A program
// that spins on an idle Linux machine is kept off its processor for more
// than 100 microseconds a few times a second and hardly ever for longer
// than 200; a DOS PC misses a level only while an interrupt handler runs,
// tens of microseconds at most.
constexpr long PARPORT_TURN_NS = 2000;

Claimed* port_of(uint16_t port, unsigned& offset) {
    const PrinterRegister at = printer_register(port);
    offset = at.reg;
    if (at.slot < 0 || claimed[static_cast<size_t>(at.slot)].fd < 0) return nullptr;
    return &claimed[static_cast<size_t>(at.slot)];
}

uint8_t parport_read(uint16_t port) {
    unsigned offset;
    Claimed* p = port_of(port, offset);
    if (!p) return 0xFF;
    unsigned char value = 0xFF;
    switch (offset) {
    case 0: return p->data;
    case 1:
        if (ops->ioctl(p->fd, PPRSTATUS, &value) != 0) return 0xFF;
        return value;
    case 2:
        if (ops->ioctl(p->fd, PPRCONTROL, &value) != 0) return 0xFF;
        return value;
    default: return 0xFF;
    }
}

void parport_write(uint16_t port, uint8_t value) {
    unsigned offset;
    Claimed* p = port_of(port, offset);
    if (!p) return;
    unsigned char byte = value;
    switch (offset) {
    case 0:
        p->data = value;
        ops->ioctl(p->fd, PPWDATA, &byte);
        break;
    case 2: ops->ioctl(p->fd, PPWCONTROL, &byte); break;
    default: break;
    }
}

void parport_release_all() {
    for (auto& p : claimed) {
        if (p.fd < 0) continue;
        ops->ioctl(p.fd, PPRELEASE, nullptr);
        ops->close(p.fd);
        p = Claimed{};
    }
}

void parport_pause(unsigned turns, long turn_ns) {
    pc_wait_ns(static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : PARPORT_TURN_NS));
}

}  // namespace

void parport_set_ops(const ParportOps* o) { ops = o ? o : &real_ops; }

int parport_attach(uint16_t address, const char* device, char* error, int error_size) {
    auto fail = [&](const char* what, int err) {
        std::snprintf(error, static_cast<size_t>(error_size), "%s: %s: %s", device, what, std::strerror(err));
        return -1;
    };
    const int slot = printer_register(address).slot;
    if (slot < 0 || (address & 3) != 0) {
        std::snprintf(error, static_cast<size_t>(error_size), "%s: port address %X is not 278, 378 or 3BC",
                      device, address);
        return -1;
    }
    if (claimed[static_cast<size_t>(slot)].fd >= 0) {
        std::snprintf(error, static_cast<size_t>(error_size), "%s: port address %X is already attached", device,
                      address);
        return -1;
    }
    int fd = ops->open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail("cannot be opened", errno);
    if (ops->ioctl(fd, PPCLAIM, nullptr) != 0) {
        int err = errno;
        ops->close(fd);
        return fail("cannot be claimed as a parallel port (PPCLAIM)", err);
    }
    claimed[static_cast<size_t>(slot)] = Claimed{fd, 0};
    host_request_short_turns();
    return 0;
}

const PortBackend parport_bus = {parport_read, parport_write, parport_release_all, parport_pause};
