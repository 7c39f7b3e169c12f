// The cable test: the master drives each output line to 1 and to 0 and
// checks that the level comes back; the slave copies its inputs back onto
// its outputs.
#include "link/cable_test.h"

#include <array>

#include "link/cable_check.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/timing.h"
#include "platform/backend.h"
#include "platform/pc/pc.h"
#include "platform/pc/service_point.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

struct CableLine {
    uint16_t reg_driven;
    int bit_driven;
    uint16_t reg_read;
    int bit_read;
    const char* label;
};

constexpr std::array<CableLine, 5> LINES = {{
    {PORT_CONTROL_OFFSET, 0, PORT_STATUS_OFFSET, 7, "Strobe ( 1) -> Busy   (11)"},
    {PORT_DATA_OFFSET, 3, PORT_STATUS_OFFSET, 6, "Data 3 ( 5) -> Ack    (10)"},
    {PORT_DATA_OFFSET, 2, PORT_STATUS_OFFSET, 5, "Data 2 ( 4) -> PE     (12)"},
    {PORT_DATA_OFFSET, 1, PORT_STATUS_OFFSET, 4, "Data 1 ( 3) -> Select (13)"},
    {PORT_DATA_OFFSET, 0, PORT_STATUS_OFFSET, 3, "Data 0 ( 2) -> Error  (15)"},
}};

constexpr int SAMPLES = 100;

}  // namespace

// A level this loop has already put on a line is not written again: the
// wire shows no difference, and a program that writes its ports counts as
// busy, so that its keyboard poll would never wait while nothing happens.
// (A port with nothing behind it does not read back what was written, so
// the loop remembers its own writes.)
namespace {
struct Echoed {
    uint16_t data = 0x100, control = 0x100;   // 0x100: nothing written yet
};
std::array<Echoed, 3> echoed;
Echoed& echoed_for(uint16_t port) { return echoed[static_cast<size_t>(printer_register(port).slot)]; }
}  // namespace

int cable_test_mode() {
    open_window(2, 2, 76, 21, " Testen ");
    show_esc_hint();
    for (;;) {
        int16_t answer = ask_key(2, 2, "Testen in Master- of Slave-mode of Afbreken (M, S, A)? ", 'a',
                                 "msa\r\033", 1);
        if (answer == 'm') cable_test_master();
        else if (answer == 's') cable_test_slave();
        else return win_close();
    }
}

void cable_test_master() {
    int16_t answer = ask_key(2, 2, "Start test op de andere computer in slave mode, tik <Return> ", ' ',
                             "\r\033", 1);
    if (answer == KEY_ESC) return;
    show_esc_hint();
    cable_test_port(2, 3, PORT_278);
    cable_test_port(2, 9, PORT_378);
    cable_test_port(2, 15, PORT_3BC);
}

// What the master drives on each port (its data and control registers as
// it last wrote them), so that it knows what a slave copying them shows.
namespace {
struct Driven {
    uint8_t data = 0x0F, control = 0;
};
std::array<Driven, 3> driven;
Driven& driven_for(uint16_t reg) { return driven[static_cast<size_t>(printer_register(reg).slot)]; }

// The five inputs as a slave that copies `d` back makes them show.
constexpr uint8_t LINES_MASK = 0xF8;
uint8_t echo_of(const Driven& d) {
    return static_cast<uint8_t>(((d.data & 0x0F) << LINE_DATA_SHIFT) | ((d.control & 1) << LINE_STROBE_SHIFT));
}
}  // namespace

void cable_test_port(int column, int row, uint16_t port) {
    win_gotoxy(18, row);
    win_printf("--  Poort adres = %X  --", port);
    Driven& d = driven_for(port);
    d.data = pc_inp(port);
    d.control = pc_inp(port_control(port));
    int strobe = CABLE_LINE_OK;
    bool data_ok = true;
    for (size_t i = 0; i < LINES.size(); ++i) {
        const CableLine& line = LINES[i];
        const int verdict =
            cable_test_line(column, row + 1 + static_cast<int>(i), static_cast<uint16_t>(port + line.reg_driven),
                            line.bit_driven, static_cast<uint16_t>(port + line.reg_read), line.bit_read, line.label);
        if (i == 0) strobe = verdict;
        else data_ok &= verdict == CABLE_LINE_OK;
    }
    // Only the strobe wire failed, and by showing 1 while this side drove
    // 0: with this side's strobe at rest since (its level-0 write was its
    // last on that register) and the slave's copy of it long settled, the
    // status shows whether the other side's Busy follows its Data 4 instead.
    // A strobe that did not even come back at 1 is a wire missing, or a
    // slave that had not copied it yet: never this cable.
    if (strobe == CABLE_LINE_FAILS_AT_0 && data_ok) {
        StrobeAtRest seen;
        for (uint16_t i = 0; i < 2 * CABLE_CHECK_READS; ++i) strobe_at_rest_note(seen, pc_inp(port_status(port)));
        if (strobe_at_rest_data4_cable(seen)) {
            win_gotoxy(2, 1);
            win_printf("%s", CABLE_DATA4_TEXT);
        }
    }
}

int cable_test_line(int column, int row, uint16_t reg_driven, int bit_driven, uint16_t reg_read, int bit_read,
                    const char* label) {
    win_gotoxy(column, row);
    win_printf("%s  --  ", label);
    int verdict = CABLE_LINE_OK;
    if (!cable_line_holds(reg_driven, bit_driven, reg_read, bit_read, 1)) verdict = CABLE_LINE_FAILS_AT_1;
    else if (!cable_line_holds(reg_driven, bit_driven, reg_read, bit_read, 0)) verdict = CABLE_LINE_FAILS_AT_0;
    win_printf("%s", verdict == CABLE_LINE_OK ? "Ok" : "Fout in verbinding");
    return verdict;
}

// The level is given up to CABLE_WAIT_TICKS to come back.  A slave may
// answer late (a PC busy elsewhere, a program that slept), so a fixed
// settling time could take a good wire for a broken one.  The wait ends
// early only on evidence that the slave has copied this very write: the
// inputs showed the copy of what was driven before it, and now show the
// copy of what is driven.  On a cable with a wire missing or crossed the
// inputs never show such a copy, or show one left over from an earlier
// level, so the wait runs its full length and the samples see the slave's
// answer to this level, not to the one before.
bool cable_line_holds(uint16_t reg_driven, int bit_driven, uint16_t reg_read, int bit_read, int level) {
    const uint16_t status = reg_read;
    Driven& d = driven_for(reg_driven);
    const bool settled = (pc_inp(status) & LINES_MASK) == echo_of(d);
    const uint8_t value = static_cast<uint8_t>(level << bit_driven);
    pc_outp(reg_driven, value);
    (printer_register(reg_driven).reg == PORT_CONTROL_OFFSET ? d.control : d.data) = value;
    const uint8_t copy = echo_of(d);
    timer_start(CABLE_WAIT_TICKS);
    while (!timer_expired()) {
        if (settled && (pc_inp(status) & LINES_MASK) == copy) break;
        platform_idle_wait();
    }
    for (int i = 0; i < SAMPLES; ++i) {
        show_twirl(1);
        if (((pc_inp(reg_read) >> bit_read) & 1) != level) return false;
    }
    return true;
}

void cable_test_slave() {
    echoed = {};
    show_esc_hint();
    win_gotoxy(2, 2);
    while (!esc_pressed()) {
        cable_echo_port(PORT_278);
        cable_echo_port(PORT_378);
        cable_echo_port(PORT_3BC);
        show_twirl(1);
    }
}

void cable_echo_port(uint16_t port) {
    const uint16_t status = port_status(port);
    Echoed& last = echoed_for(port);
    const uint8_t data = line_nibble(pc_inp(status));
    if (last.data != data) pc_outp(port, data);
    last.data = data;
    const uint8_t strobe = line_strobe(pc_inp(status));
    if (last.control != strobe) pc_outp(port_control(port), strobe);
    last.control = strobe;
}
