// Reading the other computer's lines: a value is taken only once several
// reads in a row agree on it, so that a disturbed read on a noisy cable
// costs another read instead of a wrong nibble.
#pragma once

#include <cstdint>

// Status bits of the other computer's lines as a printer port shows them.
constexpr uint8_t LINE_DATA_BITS = 0x78;     // its data lines 0-3 on bits 3-6
constexpr int LINE_DATA_SHIFT = 3;           // the bit of its data line 0
constexpr uint8_t LINE_STROBE_BIT = 0x80;    // its strobe on bit 7
constexpr int LINE_STROBE_SHIFT = 7;         // the bit of its strobe

// The other computer's four data lines (0-15) in a status value.
inline uint8_t line_nibble(uint8_t status) { return static_cast<uint8_t>((status >> LINE_DATA_SHIFT) & 0x0F); }
// The other computer's strobe (0 or 1) in a status value.
inline uint8_t line_strobe(uint8_t status) { return static_cast<uint8_t>(status >> LINE_STROBE_SHIFT); }
// The byte that two status values hand over: the low nibble, then the high.
inline uint8_t line_byte(uint8_t low, uint8_t high) {
    return static_cast<uint8_t>(((low & LINE_DATA_BITS) >> LINE_DATA_SHIFT) |
                                ((high & LINE_DATA_BITS) << (4 - LINE_DATA_SHIFT)));
}

// Reads the status register until enough reads in a row, the first of them
// `first` (a read just made), agree on the data lines and the strobe: two
// on a clean line, three or four on a line whose reads have lately
// disagreed often; `first` alone on a bus whose reads are never disturbed
// (PortBackend::exact).  Returns the agreed status, or the last read when the
// lines do not settle within a bound number of reads.  `counted`: its
// disagreements count towards the agreement wanted (reads of a nibble; a
// glance at lines that are not being handed over does not count, since
// how often it is made depends on how long the other side takes).
// `stop_strobe`, when 0 or LINE_STROBE_BIT: a read whose strobe bit is that
// is returned at once (a wait for that level is over, however briefly the
// other side shows it).
uint8_t line_settle(uint16_t status, uint8_t first, bool counted = true, int stop_strobe = -1);

// How many reads in a row line_settle wants now (2, 3 or 4).
int line_agreement();

// The disturbances counted so far, as one computer's link keeps them; a
// simulation of two computers in one process swaps them.
struct LineReadingState {
    uint32_t window_reads = 0, window_disagreements = 0;
    uint32_t short_reads = 0, short_disagreements = 0;
    int agreement = 3;
};
// Exchanges the counts with `state`.
void line_reading_swap(LineReadingState& state);

// Forgets the disturbances seen so far (a new cable, tests).
void line_reading_reset();
