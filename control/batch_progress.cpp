// The progress of a batch run: the live line and the PROGRESS records.
#include "control/batch_progress.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "control/startup.h"
#include "platform/base/clock.h"
#include "platform/host/batch_output.h"
#include "transfer/dry_run.h"

namespace {

constexpr size_t LINE_SIZE = 512;
// The rate says something once the transfer has run for a moment.
constexpr uint64_t RATE_AFTER_MS = 500;
// The shortest room the file's name keeps on the line.
constexpr int NAME_ROOM = 12;

void format_bytes(uint64_t bytes, char* out, size_t size) {
    if (bytes < 1000) std::snprintf(out, size, "%" PRIu64 " B", bytes);
    else if (bytes < 1000000) std::snprintf(out, size, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000000000) std::snprintf(out, size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else std::snprintf(out, size, "%.2f GB", static_cast<double>(bytes) / 1e9);
}

void format_duration(uint64_t seconds, char* out, size_t size) {
    uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h) std::snprintf(out, size, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, h, m, s);
    else std::snprintf(out, size, "%" PRIu64 ":%02" PRIu64, m, s);
}

// Bytes a second over the whole so far; 0 too early to say.
uint64_t rate_of(const ProgressState& st) {
    return st.elapsed_ms >= RATE_AFTER_MS ? st.done * 1000 / st.elapsed_ms : 0;
}

// Seconds left, or -1 when not known: of the whole where it is known,
// else of the file.
int64_t seconds_left(const ProgressState& st) {
    uint64_t rate = rate_of(st);
    if (rate == 0) return -1;
    uint64_t left;
    if (st.total > 0) left = st.total > st.done ? st.total - st.done : 0;
    else if (st.sending && st.file_size > 0) left = st.file_size > st.file_bytes ? st.file_size - st.file_bytes : 0;
    else return -1;
    return static_cast<int64_t>((left + rate - 1) / rate);
}

unsigned percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return 100;
    return static_cast<unsigned>((part > whole ? whole : part) * 100 / whole);
}

bool file_size_known(const ProgressState& st) { return st.sending; }

// A file's name as a field: control characters would split the record.
void clean_name(const char* name, char* out, size_t size) {
    size_t at = 0;
    for (const char* p = name ? name : ""; *p && at + 1 < size; ++p) {
        auto c = static_cast<unsigned char>(*p);
        out[at++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[at] = '\0';
    if (at == 0) std::snprintf(out, size, "-");
}

}  // namespace

void format_progress_line(const ProgressState& st, int columns, char* out, size_t size) {
    char bytes[24], file_size[24], rate[32] = "", left[32] = "", all[24] = "";
    format_bytes(st.file_bytes, bytes, sizeof bytes);
    char rest[160];
    int at = 0;
    if (file_size_known(st)) {
        format_bytes(st.file_size, file_size, sizeof file_size);
        at = std::snprintf(rest, sizeof rest, "  %s of %s %3u%%", bytes, file_size, percent(st.file_bytes, st.file_size));
    } else {
        at = std::snprintf(rest, sizeof rest, "  %s", bytes);
    }
    if (st.total > 0) std::snprintf(all, sizeof all, "  all %u%%", percent(st.done, st.total));
    uint64_t per_second = rate_of(st);
    if (per_second) {
        char r[24];
        format_bytes(per_second, r, sizeof r);
        std::snprintf(rate, sizeof rate, "  %s/s", r);
    }
    int64_t seconds = seconds_left(st);
    if (seconds >= 0) {
        char d[24];
        format_duration(static_cast<uint64_t>(seconds), d, sizeof d);
        std::snprintf(left, sizeof left, "  %s left", d);
    }
    std::snprintf(rest + at, sizeof rest - static_cast<size_t>(at), "%s%s%s", all, rate, left);

    // The name takes what the rest leaves of the line, losing its front.
    char name[PATH_SIZE + 8];
    clean_name(st.file, name, sizeof name);
    int room = columns - 1 - static_cast<int>(std::strlen(rest));
    if (room < NAME_ROOM) room = NAME_ROOM;
    int length = static_cast<int>(std::strlen(name));
    if (length > room) std::snprintf(out, size, "...%s%s", name + length - (room - 3), rest);
    else std::snprintf(out, size, "%s%s", name, rest);
    // A line wider than the terminal would wrap and not be rewritten.
    if (columns > 1 && std::strlen(out) > static_cast<size_t>(columns - 1)) out[columns - 1] = '\0';
}

void format_progress_record(const ProgressState& st, char* out, size_t size) {
    char name[PATH_SIZE + 8];
    clean_name(st.file, name, sizeof name);
    char size_text[24] = "-", file_percent[8] = "-", total[24] = "-", total_percent[8] = "-", rate[24] = "-",
         left[24] = "-";
    if (file_size_known(st)) {
        std::snprintf(size_text, sizeof size_text, "%" PRIu32, st.file_size);
        std::snprintf(file_percent, sizeof file_percent, "%u", percent(st.file_bytes, st.file_size));
    }
    if (st.total > 0) {
        std::snprintf(total, sizeof total, "%" PRIu64, st.total);
        std::snprintf(total_percent, sizeof total_percent, "%u", percent(st.done, st.total));
    }
    if (uint64_t r = rate_of(st)) std::snprintf(rate, sizeof rate, "%" PRIu64, r);
    if (int64_t s = seconds_left(st); s >= 0) std::snprintf(left, sizeof left, "%" PRId64, s);
    std::snprintf(out, size,
                  "PROGRESS\t%s\tbytes=%" PRIu32 "\tsize=%s\tpercent=%s\tdone=%" PRIu64
                  "\ttotal=%s\ttotal_percent=%s\trate=%s\tseconds_left=%s",
                  name, st.file_bytes, size_text, file_percent, st.done, total, total_percent, rate, left);
}

ProgressForm progress_form(int asked, const ProgressPlace& place) {
    if (asked == 0) return PROGRESS_OFF;
    if (asked > 0) return place.on_terminal ? PROGRESS_LINE : PROGRESS_RECORDS;
    bool shown = place.sending && !place.quiet && place.on_terminal && place.foreground;
    return shown ? PROGRESS_LINE : PROGRESS_OFF;
}

void progress_step(ProgressReport& report, TitleStep step, const TitleState& state, unsigned long long now_ms) {
    if (report.form == PROGRESS_OFF) return;
    if (step == TITLE_STEP_START || step == TITLE_STEP_END) {
        report.timing = false;
        return;
    }
    if (!report.timing && step != TITLE_STEP_SKIPPED) {
        // The clock starts with the first file: the search for the other
        // computer is no part of the rate.
        report.timing = true;
        report.started_ms = report.shown_ms = now_ms;
    }
    if (step == TITLE_STEP_SKIPPED) {
        report.skipped += state.file_size;
        return;
    }
    if (step == TITLE_STEP_FILE_DONE) return;
    unsigned interval = report.interval_ms ? report.interval_ms
                                           : (report.form == PROGRESS_LINE ? PROGRESS_LINE_MS : PROGRESS_RECORD_MS);
    // The line shows a new file at once; a record comes at its interval only.
    bool due = now_ms - report.shown_ms >= interval ||
               (report.form == PROGRESS_LINE && step == TITLE_STEP_FILE);
    if (!due) return;
    report.shown_ms = now_ms;

    ProgressState st{};
    st.sending = state.role == TITLE_SENDING;
    st.file = state.file;
    st.file_bytes = state.file_bytes;
    st.file_size = state.file_size;
    st.done = state.bytes_done + state.file_bytes;
    st.total = report.total > report.skipped ? report.total - report.skipped : 0;
    st.elapsed_ms = now_ms - report.started_ms;
    char line[LINE_SIZE];
    if (report.form == PROGRESS_LINE) {
        format_progress_line(st, batch_output_columns(), line, sizeof line);
        batch_output_live(line);
    } else {
        format_progress_record(st, line, sizeof line);
        batch_output_line(line);
    }
}

namespace {

ProgressReport batch_report;

void watch(TitleStep step, const TitleState& state) {
    if (step == TITLE_STEP_START && state.role == TITLE_SENDING) {
        // The whole of the send, counted by the send's own walk.
        uint32_t files = 0;
        dry_run_count(settings, files, batch_report.total);
        batch_report.skipped = 0;
    }
    progress_step(batch_report, step, state, host_monotonic_ms());
}

}  // namespace

void batch_progress_begin(ProgressForm form) {
    batch_report = ProgressReport{};
    batch_report.form = form;
    title_set_watcher(form == PROGRESS_OFF ? nullptr : watch);
}

void batch_progress_end() {
    title_set_watcher(nullptr);
    batch_report = ProgressReport{};
}
