// The live state of a transfer in the terminal's title.
#include "transfer/progress_title.h"

#include <cstdio>

#include "platform/base/clock.h"
#include "platform/terminal/terminal.h"
#include "transfer/paths.h"

namespace {

// Keeps the state of one running transfer, writes it to the terminal's title and passes each step
// to an optional watcher. title_transfer_start resets everything; then each file goes through
// title_file_start, title_file_bytes and title_file_done, which moves its bytes into the totals,
// and title_transfer_end shows those totals. Byte reports redraw the title at most once per
// UPDATE_MS, while the watcher hears them all.
constexpr unsigned long long UPDATE_MS = 250;

// state.file points into the file array of this same object, so it must be set again after the
// whole struct is replaced.
struct TitleClock {
    TitleState state{};
    unsigned long long file_start_ms = 0;
    unsigned long long shown_ms = 0;
    char file[PATH_SIZE] = "";
};

TitleClock title_clock;
void (*title_watcher)(TitleStep, const TitleState&) = nullptr;

void tell(TitleStep step) {
    if (title_watcher) title_watcher(step, title_clock.state);
}

void format_bytes(uint64_t bytes, char* out, size_t size) {
    if (bytes < 1000) std::snprintf(out, size, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000000) std::snprintf(out, size, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000000000) std::snprintf(out, size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else std::snprintf(out, size, "%.2f GB", static_cast<double>(bytes) / 1e9);
}

// 3725 seconds give "1:02:05" and 125 give "2:05".
void format_duration(uint64_t seconds, char* out, size_t size) {
    unsigned long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h) std::snprintf(out, size, "%llu:%02llu:%02llu", h, m, s);
    else std::snprintf(out, size, "%llu:%02llu", m, s);
}

void show(unsigned long long now) {
    TitleState& st = title_clock.state;
    // The elapsed time is refreshed here alone, so between redraws a watcher sees the value of the
    // last title.
    st.elapsed_ms = now - title_clock.file_start_ms;
    char text[256];
    format_progress_title(st, text, sizeof text);
    terminal_set_title(text);
    title_clock.shown_ms = now;
}

}  // namespace

void format_progress_title(const TitleState& st, char* out, size_t size) {
    char bytes[24], total[24], rate[32] = "", done[24];
    format_bytes(st.file_bytes, bytes, sizeof bytes);
    format_bytes(st.bytes_done + st.file_bytes, done, sizeof done);
    // The rate once a file has run for a moment: too early it says nothing.
    uint64_t per_second = st.elapsed_ms >= 500 ? st.file_bytes * 1000ULL / st.elapsed_ms : 0;
    // Zero means too early or under one byte a second; the rate and the time left are then
    // omitted, which also keeps the division below from a zero divisor.
    if (per_second) {
        char r[24];
        format_bytes(per_second, r, sizeof r);
        std::snprintf(rate, sizeof rate, "%s/s", r);
    }
    const char* files_word = st.files_done == 1 ? "file" : "files";
    if (st.role == TITLE_SENDING) {
        format_bytes(st.file_size, total, sizeof total);
        // Widened to 64 bits because 32-bit bytes times 100 would wrap from about 43 MB. An empty
        // file counts as 100%.
        unsigned percent = st.file_size ? static_cast<unsigned>(uint64_t{st.file_bytes} * 100 / st.file_size) : 100;
        char left[48] = "";
        // The size test also keeps the unsigned subtraction from wrapping.
        if (per_second && st.file_size > st.file_bytes) {
            char d[24];
            // Rounds up: 1000 bytes left at 300 a second give 1299 / 300, so 4 seconds.
            format_duration((st.file_size - st.file_bytes + per_second - 1) / per_second, d, sizeof d);
            std::snprintf(left, sizeof left, ", nog %s", d);
        }
        std::snprintf(out, size, "KOPEL zenden: %s %u%% (%s van %s)%s%s%s | %u %s, %s", st.file, percent, bytes,
                      total, per_second ? ", " : "", rate, left, st.files_done, files_word, done);
    } else {
        std::snprintf(out, size, "KOPEL ontvangen: %s %s%s%s | %u %s, %s", st.file, bytes, per_second ? ", " : "",
                      rate, st.files_done, files_word, done);
    }
}

void title_transfer_start(TitleRole role) {
    // Clears the totals, the file name and the times of the transfer before.
    title_clock = TitleClock{};
    title_clock.state.role = role;
    title_clock.state.file = title_clock.file;
    tell(TITLE_STEP_START);
}

void title_file_start(const char* file, uint32_t size) {
    TitleState& st = title_clock.state;
    // The name is copied, so the caller's text need not outlive the call; a null name shows as
    // empty.
    std::snprintf(title_clock.file, sizeof title_clock.file, "%s", file ? file : "");
    st.file = title_clock.file;
    st.file_size = size;
    st.file_bytes = 0;
    title_clock.file_start_ms = host_monotonic_ms();
    // Drawn at once, whatever the throttle says, and the next redraw is timed from here.
    show(title_clock.file_start_ms);
    tell(TITLE_STEP_FILE);
}

void title_file_bytes(uint32_t bytes) {
    // The count is the file's total so far, not an increment.
    title_clock.state.file_bytes = bytes;
    unsigned long long now = host_monotonic_ms();
    if (now - title_clock.shown_ms >= UPDATE_MS) show(now);
    tell(TITLE_STEP_BYTES);
}

namespace {

// Counts finished files alone: bytes of a file still under way are not in bytes_done.
void show_totals(const char* label) {
    TitleState& st = title_clock.state;
    char done[24], text[96];
    format_bytes(st.bytes_done, done, sizeof done);
    std::snprintf(text, sizeof text, "KOPEL %s: %u %s, %s", label, st.files_done, st.files_done == 1 ? "file" : "files",
                  done);
    terminal_set_title(text);
}

}  // namespace

void title_file_done() {
    TitleState& st = title_clock.state;
    // The bytes move to the total before file_bytes is cleared; left in both, they would count
    // twice in the next "so far" figure.
    st.bytes_done += st.file_bytes;
    st.file_bytes = 0;
    st.file_size = 0;
    ++st.files_done;
    show_totals(st.role == TITLE_SENDING ? "zenden" : "ontvangen");
    tell(TITLE_STEP_FILE_DONE);
}

void title_file_skipped(uint32_t size) {
    if (!title_watcher) return;
    // A copy carries the skipped size to the watcher, so the running state and its totals stay
    // unchanged.
    TitleState st = title_clock.state;
    st.file_size = size;
    st.file_bytes = 0;
    title_watcher(TITLE_STEP_SKIPPED, st);
}

void title_transfer_end() {
    show_totals(title_clock.state.role == TITLE_SENDING ? "klaar, verzonden" : "klaar, ontvangen");
    tell(TITLE_STEP_END);
}

void title_set_watcher(void (*watcher)(TitleStep step, const TitleState& state)) { title_watcher = watcher; }
