// The receiver serving arbitrary requests, one after another, on a scratch
// drive next to a directory it must never touch.  Each input is a series of
// records: a flags byte (type in the low nibble, bit 4: the answer cannot be
// sent), a 16-bit length and up to that many payload bytes.
//
// Answers go to a plug on the port: either an ever-agreeing peer that takes
// every frame and answers 0, or a loopback that makes the handshake see its
// own role, so that the answer fails at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tui/prompts.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link_state.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/dos/dos.h"
#include "platform/pc/pc.h"
#include "platform/test_double.h"
#include "transfer/messages.h"
#include "transfer/receiver.h"
#include "tui/window.h"

namespace fs = std::filesystem;

namespace {

// ---- The plug -------------------------------------------------------------
struct Plug {
    bool agree = true;       // answer every frame with 0
    uint8_t data = 0x0F, previous_data = 0x0F, control = 0;
    uint8_t low = 0;
    unsigned bytes = 0;      // bytes of the frame taken so far
    uint16_t length = 0;
    bool replying = false;
    bool acked = false;
    unsigned reply_edges = 0;
};
Plug plug;

uint8_t plug_read(uint16_t port) {
    if ((port & 3) != 1) return 0xFF;
    const uint8_t strobe = plug.control & 1;
    if (plug.replying) {
        // First the last byte's acknowledgement, then the reply's nibbles,
        // all 0, each strobe the opposite of the sender's.
        if (plug.reply_edges == 0 && !plug.acked) {
            plug.acked = true;
            return 0x00;
        }
        return static_cast<uint8_t>(strobe ? 0x00 : 0x80);
    }
    uint8_t nibble = plug.data & 0x0F;
    // The handshake's role step: the peer shows the other role.
    if (plug.agree && nibble == 1 && plug.previous_data == 15) nibble = 2;
    return static_cast<uint8_t>((nibble << 3) | (strobe << 7));
}

void plug_write(uint16_t port, uint8_t value) {
    if ((port & 3) == 0) {
        if (value != plug.data) plug.previous_data = plug.data;
        plug.data = value;
        return;
    }
    if ((port & 3) != 2) return;
    const uint8_t was = plug.control & 1;
    plug.control = value;
    const uint8_t now = value & 1;
    if (was == now) return;
    if (plug.replying) {
        if (++plug.reply_edges == 4) {
            plug.replying = false;
            plug.bytes = 0;
        }
        return;
    }
    if (now) {
        plug.low = plug.data & 0x0F;
        return;
    }
    const auto byte = static_cast<uint8_t>(plug.low | ((plug.data & 0x0F) << 4));
    ++plug.bytes;
    if (plug.bytes == 3) plug.length = byte;
    if (plug.bytes == 4) plug.length = static_cast<uint16_t>(plug.length | (byte << 8));
    if (plug.bytes >= 6 && plug.bytes == 6u + plug.length) {
        plug.replying = true;
        plug.acked = false;
        plug.reply_edges = 0;
    }
}

void nothing() {}
const PortBackend plug_bus = {plug_read, plug_write, nothing, nullptr};

// ---- The sandbox ----------------------------------------------------------
fs::path sandbox, drive, outside;
const char* const OUTSIDE_TEXT = "left alone";

void make_sandbox() {
    std::string templ = fs::temp_directory_path().string() + "/kopel-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    sandbox = templ;
    drive = sandbox / "drive";
    outside = sandbox / "outside";
    fs::create_directory(drive);
    fs::create_directory(outside);
    std::ofstream(outside / "KEEP.TXT") << OUTSIDE_TEXT;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(sandbox, ec);
    });
}

// The drive emptied, with links that lead out of it put back.
void refill_drive() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(drive, ec)) fs::remove_all(e.path(), ec);
    fs::create_directory_symlink("../outside", drive / "OUT", ec);
    fs::create_symlink("../outside/KEEP.TXT", drive / "KEEP.TXT", ec);
    fs::create_directory(drive / "SUB", ec);
}

void check_outside_untouched() {
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(sandbox)) {
        (void)e;
        ++entries;
    }
    if (entries != 2) __builtin_trap();
    entries = 0;
    for (const auto& e : fs::directory_iterator(outside)) {
        (void)e;
        ++entries;
    }
    if (entries != 1) __builtin_trap();
    std::ifstream in(outside / "KEEP.TXT");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != OUTSIDE_TEXT) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        make_sandbox();
        pc_set_io_delay_turn_ns(0);   // the plug needs no pauses
        ready = true;
    }
    test_platform_reset();
    refill_drive();
    if (dos_mount('C', drive.c_str()).value != 0) std::abort();
    dos_set_current_drive(2);
    dos_chdir("C:\\SUB");
    settings_defaults(settings);
    platform_set_ports(&plug_bus);
    test_ticks_auto(1);
    plug = Plug{};
    link_state_reset();
    link_port = PORT_378;
    port_searching = false;
    ports_init();
    tick_timers_init();
    win_init();
    open_window(2, 10, 76, 13, " Ontvangen ");
    receive_state.open_file = -1;
    receive_state.current_path[0] = '\0';

    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const uint16_t type = flags & 0x0F;
        const auto length = static_cast<uint16_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        size_t take = size - at < length ? size - at : length;
        if (take > DATA_BLOCK_SIZE) take = DATA_BLOCK_SIZE;
        uint8_t block[DATA_BLOCK_SIZE] = {};
        std::memcpy(block, data + at, take);
        at += take;
        if (type == MSG_QUIT) continue;   // the program's orderly end
        plug.agree = (flags & 0x10) == 0;
        plug.bytes = 0;
        plug.replying = false;
        const int16_t sent = serve_request(type, block, length);
        if (sent != 0) link_disconnect();
        if (receive_state.bytes_written > receive_state.bytes_received) __builtin_trap();
    }
    discard_partial_file();
    tick_timers_remove();
    dos_unmount_all();
    check_outside_untouched();
    return 0;
}
