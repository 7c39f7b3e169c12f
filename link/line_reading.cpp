// Reading the other computer's lines until the reads agree.
//
// A read disturbed on the way shows one of the four data lines wrong.  With
// a chance p of a disturbed read, k reads in a row that agree are all wrong
// the same way with a chance of about p^k / 4^(k-1) per nibble, and a frame
// with two wrong nibbles passes the additive checksum about one time in
// sixteen.  Two agreeing reads are enough on a clean line and up to a rate
// of about 0.0015 (a damaged frame of 4096 bytes that passes the checksum
// then comes once in a million frames); three are needed from there to a
// rate of 0.02, four above.  So the reads that disagree are counted over a
// window, and the agreement wanted follows the rate seen: a clean line pays
// for one read more per nibble and no more.  Until a first window has shown
// the line clean, three are wanted; and a line that turns noisy is read with
// more agreeing reads as soon as a few disagreements show its rate, not at
// the end of the window (on a line disturbed at 0.01, a whole window read
// with two agreeing reads let a damaged frame through about once in fifty
// programs' starts).  A bus whose reads are never disturbed (the virtual
// cable without noise) is read once.
#include "link/line_reading.h"

#include <utility>

#include "platform/backend.h"
#include "platform/pc/pc.h"

namespace {

constexpr int SETTLE_LIMIT = 32;
constexpr uint8_t COMPARED = LINE_DATA_BITS | LINE_STROBE_BIT;
// Reads per window, and the disagreements in a window from which three and
// four agreeing reads are wanted: a disturbed read disagrees with the read
// before it and with the one after it, so these are rates of disturbed
// reads of 0.0015 and 0.02.
constexpr uint32_t WINDOW_READS = 65536;
constexpr uint32_t THREE_FROM = 196;
constexpr uint32_t FOUR_FROM = 2621;
// A short window inside the long one: a line that turned noisy is not
// trusted to the end of the long window.  Its disagreements count at half
// the long window's rate, so that chance alone in so few reads, on a line
// just below a limit, does not raise the agreement.
constexpr uint32_t SHORT_READS = 4096;
constexpr uint32_t SHORT_SCALE = WINDOW_READS / SHORT_READS / 2;
// The agreement of a program that has not yet read a whole window.
constexpr int FIRST_AGREEMENT = 3;

uint32_t window_reads = 0;
uint32_t window_disagreements = 0;
uint32_t short_reads = 0;
uint32_t short_disagreements = 0;
int agreement = FIRST_AGREEMENT;

int agreement_for(uint32_t disagreements) {
    return disagreements >= FOUR_FROM ? 4 : disagreements >= THREE_FROM ? 3 : 2;
}

void count_read(bool disagreed) {
    if (disagreed) {
        ++window_disagreements;
        ++short_disagreements;
        const int seen = agreement_for(window_disagreements);
        const int recent = agreement_for(short_disagreements * SHORT_SCALE);
        const int wanted = seen > recent ? seen : recent;
        if (wanted > agreement) agreement = wanted;
    }
    if (++short_reads == SHORT_READS) {
        short_reads = 0;
        short_disagreements = 0;
    }
    if (++window_reads < WINDOW_READS) return;
    agreement = agreement_for(window_disagreements);
    window_reads = 0;
    window_disagreements = 0;
}

}  // namespace

int line_agreement() { return agreement; }

uint8_t line_settle(uint16_t status, uint8_t first, bool counted, int stop_strobe) {
    // A read that is never disturbed is trusted as it is.
    const PortBackend* bus = platform_ports();
    if (bus->exact && bus->exact(status)) return first;
    uint8_t last = first;
    int agreeing = 1;
    for (int i = 0; i < SETTLE_LIMIT; ++i) {
        const uint8_t now = pc_inp(status);
        if (stop_strobe >= 0 && (now & LINE_STROBE_BIT) == stop_strobe) return now;
        const bool agrees = ((now ^ last) & COMPARED) == 0;
        if (counted) count_read(!agrees);
        if (agrees) {
            if (++agreeing >= agreement) return now;
            continue;
        }
        last = now;
        agreeing = 1;
    }
    return last;
}

void line_reading_swap(LineReadingState& state) {
    std::swap(window_reads, state.window_reads);
    std::swap(window_disagreements, state.window_disagreements);
    std::swap(short_reads, state.short_reads);
    std::swap(short_disagreements, state.short_disagreements);
    std::swap(agreement, state.agreement);
}

void line_reading_reset() {
    window_reads = 0;
    window_disagreements = 0;
    short_reads = 0;
    short_disagreements = 0;
    agreement = FIRST_AGREEMENT;
}
