// The other computer as a program written from the description of the wire
// alone, none of this program's link code in it: the port search, the
// counting handshake with its steps of three ticks, frames nibble by nibble
// with the strobe interlock, bursts of reads with a look at the count-down
// after each 80,000, the turn pause and the link pause as counted loops, and
// the requests and replies on top.  Its lines are left as they are while it
// listens, as the description says.
#include <cstring>

#include "sim_internal.h"

namespace {

constexpr int DOS_TIMEOUT = -4, DOS_CHECKSUM = -3, DOS_CLASH = -5;
constexpr unsigned TURN_PAUSE_TURNS = 100;
constexpr unsigned LINK_PAUSE_TURNS = 1000;

struct DosLink {
    SimEnd* e;
    uint16_t port = 0x278;
    unsigned attempts = 0;
    bool connected = false, searching = true;
    uint16_t role = 0;
    long deadline_tick = 0;   // the count-down runs out at this tick
    bool chosen = false;      // the simulation's schedule: this attempt is one it is away in
};

bool on_cable(const DosLink& l) { return l.port == SIM_CABLE_PORT; }

uint8_t read_status(DosLink& l) {
    if (!on_cable(l)) {
        sim_other_access(*l.e);
        return 0xFF;
    }
    return sim_status(*l.e);
}
void write_data(DosLink& l, uint8_t v) {
    if (on_cable(l)) sim_write_data(*l.e, v);
    else sim_other_access(*l.e);
}
// The strobe written; `at` tells the simulation where in the frame it is
// (what interrupts this computer may choose to run right after it).
void write_control(DosLink& l, uint8_t v, SimAwayAt at = SimAwayAt::strobe) {
    if (!on_cable(l)) return sim_other_access(*l.e);
    sim_write_control(*l.e, v);
    sim_dos_after_write(*l.e, at, l.chosen);
}
void turns(DosLink& l, unsigned n) { sim_pause(*l.e, n, l.e->profile->turn_ns); }

void timer_start(DosLink& l, long ticks) { l.deadline_tick = sim_ticks(*l.e) + ticks; }
bool timer_expired(DosLink& l) { return sim_ticks(*l.e) >= l.deadline_tick; }

// Until the other's strobe shows the level; its status then.
int wait_level(DosLink& l, unsigned level, uint8_t& seen) {
    for (;;) {
        for (int bursts = 5000; bursts != 0; --bursts)
            for (int i = 0; i < 16; ++i) {
                seen = read_status(l);
                if ((seen >> 7) == level) return 0;
            }
        if (timer_expired(l)) return DOS_TIMEOUT;
    }
}

// `at`: where the byte's last strobe change stands in the frame.
int drive_byte(DosLink& l, uint8_t byte, SimAwayAt at = SimAwayAt::strobe) {
    uint8_t seen = 0;
    write_data(l, byte);
    write_control(l, 1);
    if (int r = wait_level(l, 1, seen)) return r;
    write_data(l, byte >> 4);
    write_control(l, 0, at);
    return wait_level(l, 0, seen);
}

int listen_byte(DosLink& l, uint8_t& byte, long ack_delay_ns = 0, SimAwayAt at = SimAwayAt::strobe) {
    uint8_t low = 0, high = 0;
    if (int r = wait_level(l, 1, low)) return r;
    low = read_status(l);
    write_control(l, 1);
    if (int r = wait_level(l, 0, high)) return r;
    high = read_status(l);
    // A fixed delay, or (negative) one chosen anew each time up to its size.
    if (ack_delay_ns < 0) ack_delay_ns = static_cast<long>(l.e->random() % static_cast<uint64_t>(-ack_delay_ns));
    if (ack_delay_ns > 0) sim_pause(*l.e, 1, ack_delay_ns);
    write_control(l, 0, at);
    byte = static_cast<uint8_t>(((low & 0x78) >> 3) | ((high & 0x78) << 1));
    return 0;
}

int frame_send(DosLink& l, uint16_t type, const uint8_t* data, uint16_t length, int wait) {
    l.chosen = sim_dos_frame_chosen(*l.e);
    timer_start(l, wait);
    uint16_t sum = 0;
    auto drive = [&](uint8_t b, bool counted, SimAwayAt at = SimAwayAt::strobe) {
        if (counted) sum = static_cast<uint16_t>(sum + b);
        return drive_byte(l, b, at);
    };
    if (int r = drive(static_cast<uint8_t>(type), true)) return r;
    if (int r = drive(static_cast<uint8_t>(type >> 8), true)) return r;
    if (int r = drive(static_cast<uint8_t>(length), true)) return r;
    if (int r = drive(static_cast<uint8_t>(length >> 8), true)) return r;
    for (uint16_t i = 0; i < length; ++i)
        if (int r = drive(data[i], true)) return r;
    const uint16_t checksum = sum;
    if (int r = drive(static_cast<uint8_t>(checksum), false)) return r;
    if (int r = drive(static_cast<uint8_t>(checksum >> 8), false, SimAwayAt::turn)) return r;
    turns(l, TURN_PAUSE_TURNS);
    uint8_t lo = 0, hi = 0;
    if (int r = listen_byte(l, lo)) return r;
    if (int r = listen_byte(l, hi, 0, SimAwayAt::last)) return r;
    turns(l, TURN_PAUSE_TURNS);
    return static_cast<int16_t>(lo | (hi << 8));
}

// Received into `data` whatever its length; the description keeps no
// buffer size.
int frame_receive(DosLink& l, uint16_t& type, std::vector<uint8_t>& data, int wait) {
    l.chosen = sim_dos_frame_chosen(*l.e);
    timer_start(l, wait);
    uint8_t b[4];
    uint16_t sum = 0;
    for (uint8_t& x : b) {
        if (int r = listen_byte(l, x)) return r;
        sum = static_cast<uint16_t>(sum + x);
    }
    type = static_cast<uint16_t>(b[0] | (b[1] << 8));
    const unsigned length = b[2] | (b[3] << 8);
    data.assign(length, 0);
    for (unsigned i = 0; i < length; ++i) {
        if (int r = listen_byte(l, data[i])) return r;
        sum = static_cast<uint16_t>(sum + data[i]);
    }
    uint8_t c0 = 0, c1 = 0;
    if (int r = listen_byte(l, c0)) return r;
    if (int r = listen_byte(l, c1, sim->setup.dos_ack_delay_ns, SimAwayAt::turn)) return r;
    turns(l, TURN_PAUSE_TURNS);
    const uint16_t reply = static_cast<uint16_t>(c0 | (c1 << 8)) == sum ? 0 : 0xFFFD;
    if (int r = drive_byte(l, static_cast<uint8_t>(reply))) return r;
    if (int r = drive_byte(l, static_cast<uint8_t>(reply >> 8), SimAwayAt::last)) return r;
    turns(l, TURN_PAUSE_TURNS);
    return reply == 0 ? 0 : DOS_CHECKSUM;
}

void port_next(DosLink& l) { l.port = l.port == 0x278 ? 0x378 : l.port == 0x378 ? 0x3BC : 0x278; }

void port_search_step(DosLink& l) {
    port_next(l);
    l.attempts = (l.attempts + 1) % 3;
    if (l.attempts == 2 && l.role == ROLE_RECEIVER) port_next(l);
}

// The step's wait: the count-down of three ticks tested before each read.
bool handshake_wait(DosLink& l, unsigned value) {
    timer_start(l, 3);
    while (!timer_expired(l))
        if (((read_status(l) >> 3) & 0x0F) == value) return true;
    return false;
}

int handshake(DosLink& l) {
    ++l.e->handshakes;
    l.connected = false;
    write_control(l, 0);
    for (unsigned i = 0; i < 16; ++i) {
        write_data(l, static_cast<uint8_t>(i));
        if (!handshake_wait(l, i)) return DOS_TIMEOUT;
        turns(l, LINK_PAUSE_TURNS);
    }
    write_data(l, l.role == ROLE_SENDER ? 1 : 2);
    if (on_cable(l)) sim_dos_after_write(*l.e, SimAwayAt::role, sim_dos_frame_chosen(*l.e));
    if (!handshake_wait(l, l.role == ROLE_SENDER ? 2 : 1)) return DOS_CLASH;
    turns(l, LINK_PAUSE_TURNS);
    l.connected = true;
    return 0;
}

int connect(DosLink& l) {
    while (!l.connected) {
        if (l.searching) port_search_step(l);
        const int r = handshake(l);
        write_data(l, 0x0F);
        if (r == 0) l.searching = false;
        else if (r == DOS_CLASH) return DOS_CLASH;
    }
    return 0;
}

template <typename Attempt>
int transfer(DosLink& l, uint16_t role, Attempt attempt) {
    l.role = role;
    int repeats = -1, result = 0;
    do {
        const int c = connect(l);
        if (!l.connected) return c;
        result = attempt();
        if (result != 0 && result != -1 && result != -2) l.connected = false;
        ++repeats;
    } while (repeats < 10 && (result == DOS_CHECKSUM || result == DOS_TIMEOUT));
    l.e->repetitions += repeats;
    return result;
}

int link_send(DosLink& l, uint16_t type, const uint8_t* data, uint16_t length, int wait) {
    const int r = transfer(l, ROLE_SENDER, [&] { return frame_send(l, type, data, length, wait); });
    sim_frame(*l.e, ROLE_SENDER, static_cast<int16_t>(r), type, data, length, length);
    return r;
}

int link_receive(DosLink& l, uint16_t& type, std::vector<uint8_t>& data, int wait) {
    const int r = transfer(l, ROLE_RECEIVER, [&] { return frame_receive(l, type, data, wait); });
    const auto n = static_cast<uint16_t>(data.size());
    sim_frame(*l.e, ROLE_RECEIVER, static_cast<int16_t>(r), type, data.data(), n, n);
    return r;
}

}  // namespace

void dos_requester(SimEnd& e) {
    DosLink l{&e};
    for (const Sim::Message& m : sim->script) {
        const auto n = static_cast<uint16_t>(m.payload.size());
        const int sent = link_send(l, m.type, m.payload.data(), n, e.wait_ticks);
        // Data and the quit request are not answered; every other request is.
        if (sent != 0 || m.type == 3 || m.type == 7) continue;
        uint16_t type = 0;
        std::vector<uint8_t> reply;
        link_receive(l, type, reply, e.wait_ticks);
    }
}

void dos_responder(SimEnd& e) {
    DosLink l{&e};
    int16_t tag = 100;
    for (;;) {
        uint16_t type = 0;
        std::vector<uint8_t> request;
        if (link_receive(l, type, request, e.wait_ticks) != 0) continue;
        if (type == 7) return;
        if (type == 3) continue;
        // The answer: a code of its own for every reply, so that each can
        // be told from the others; longer replies carry bytes after it.
        std::vector<uint8_t> reply(static_cast<size_t>(sim->setup.reply_length), 0xA5);
        reply[0] = static_cast<uint8_t>(tag);
        if (reply.size() > 1) reply[1] = static_cast<uint8_t>(static_cast<uint16_t>(tag) >> 8);
        ++tag;
        link_send(l, 8, reply.data(), static_cast<uint16_t>(reply.size()), e.wait_ticks);
    }
}
