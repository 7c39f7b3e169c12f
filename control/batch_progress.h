// The progress of a batch run, for a person at a terminal or for a log: a
// line rewritten in place on standard error, or a PROGRESS record at a
// steady interval.  It only watches the transfer; the link is not touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/paths.h"
#include "transfer/progress_title.h"

enum ProgressForm : int16_t { PROGRESS_OFF, PROGRESS_LINE, PROGRESS_RECORDS };

constexpr unsigned PROGRESS_LINE_MS = 250;      // the live line, rewritten
constexpr unsigned PROGRESS_RECORD_MS = 5000;   // one record in the log

// What a report shows at one moment.
struct ProgressState {
    bool sending;
    const char* file;
    uint32_t file_bytes;
    uint32_t file_size;     // 0 with sending false: not known
    uint64_t done;          // bytes of the whole so far, this file's included
    uint64_t total;         // bytes of the whole send; 0: not known
    uint64_t elapsed_ms;    // since the first file began
};

// The live line for a terminal of that many columns (at most columns - 1
// characters): the file (cut at its front), its bytes, its share done,
// the share of the whole, the rate and the time left, each where known.
void format_progress_line(const ProgressState& st, int columns, char* out, size_t size);
// The PROGRESS record: tab-separated "PROGRESS", the file, then bytes=,
// size=, percent=, done=, total=, total_percent=, rate= (bytes a second)
// and seconds_left=, "-" for a value not known.
void format_progress_record(const ProgressState& st, char* out, size_t size);

// Where a batch run is, for the form of its report.
struct ProgressPlace {
    bool sending;        // a send (a receiver shows its line only when asked)
    bool quiet;          // --quiet
    bool on_terminal;    // standard error is a terminal
    bool foreground;     // and this program is its foreground job
};
// The form a batch run takes: asked is 1 for --progress, 0 for
// --no-progress, -1 for neither: then the line for a send in the
// foreground of the terminal on standard error, unless quiet (two
// programs started side by side from one terminal would write over each
// other's line); --progress gives records where standard error is no
// terminal.
ProgressForm progress_form(int asked, const ProgressPlace& place);

// A report on its way.
struct ProgressReport {
    ProgressForm form = PROGRESS_OFF;
    unsigned interval_ms = 0;
    uint64_t total = 0;            // the whole of a send, 0: not known
    uint64_t skipped = 0;          // bytes of the whole left out (files skipped)
    bool timing = false;           // the first file has begun
    unsigned long long started_ms = 0;
    unsigned long long shown_ms = 0;
};

// The report's answer to one step of the transfer at the time now_ms:
// the live line or a record through the batch output, when one is due.
void progress_step(ProgressReport& report, TitleStep step, const TitleState& state, unsigned long long now_ms);

// Starts reporting in that form for this run (watching the transfer's
// steps; a send counts its whole first, from the settings).
void batch_progress_begin(ProgressForm form);
// Stops reporting.
void batch_progress_end();
