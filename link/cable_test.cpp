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

void cable_test_port(int column, int row, uint16_t port) {
    win_gotoxy(18, row);
    win_printf("--  Poort adres = %X  --", port);
    bool strobe_ok = true, data_ok = true;
    for (size_t i = 0; i < LINES.size(); ++i) {
        const CableLine& line = LINES[i];
        const bool ok =
            cable_test_line(column, row + 1 + static_cast<int>(i), static_cast<uint16_t>(port + line.reg_driven),
                            line.bit_driven, static_cast<uint16_t>(port + line.reg_read), line.bit_read, line.label);
        (i == 0 ? strobe_ok : data_ok) &= ok;
    }
    // Only the strobe wire failed: with both strobes at rest now (this
    // side's last written 0, the slave echoing it), the status shows
    // whether the other side's Busy follows its Data 4 instead.
    if (!strobe_ok && data_ok) {
        StrobeAtRest seen;
        for (uint16_t i = 0; i < 2 * CABLE_CHECK_READS; ++i) strobe_at_rest_note(seen, pc_inp(port_status(port)));
        if (strobe_at_rest_data4_cable(seen)) {
            win_gotoxy(2, 1);
            win_printf("%s", CABLE_DATA4_TEXT);
        }
    }
}

bool cable_test_line(int column, int row, uint16_t reg_driven, int bit_driven, uint16_t reg_read,
                     int bit_read, const char* label) {
    win_gotoxy(column, row);
    win_printf("%s  --  ", label);
    bool ok = cable_line_holds(reg_driven, bit_driven, reg_read, bit_read, 1) &&
              cable_line_holds(reg_driven, bit_driven, reg_read, bit_read, 0);
    win_printf("%s", ok ? "Ok" : "Fout in verbinding");
    return ok;
}

bool cable_line_holds(uint16_t reg_driven, int bit_driven, uint16_t reg_read, int bit_read, int level) {
    pc_outp(reg_driven, static_cast<uint8_t>(level << bit_driven));
    timer_start(CABLE_SETTLE_TICKS);
    while (!timer_expired()) platform_idle_wait();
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
