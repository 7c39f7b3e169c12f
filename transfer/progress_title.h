// The live state of a transfer in the terminal's title: on the sending side
// the file, its size and share done, the rate, the time left and the files
// and bytes so far; on the receiving side the file, the bytes so far and the
// rate.  The 80 x 25 screen is not touched.
#pragma once

#include <cstddef>
#include <cstdint>

enum TitleRole { TITLE_SENDING, TITLE_RECEIVING };

// What a title shows; elapsed_ms is the time since the file began.
struct TitleState {
    TitleRole role;
    const char* file;
    uint32_t file_size;       // sending side only
    uint32_t file_bytes;
    uint64_t elapsed_ms;
    uint32_t files_done;
    uint64_t bytes_done;      // of the files done before this one
};

// Writes the title text into out (at most size bytes with the NUL).
void format_progress_title(const TitleState& state, char* out, size_t size);

// A send or a receive begins: no files or bytes so far.
void title_transfer_start(TitleRole role);
// A file begins (size 0 where it is not known).
void title_file_start(const char* file, uint32_t size);
// Bytes of the file so far; the title follows a few times a second.
void title_file_bytes(uint32_t bytes);
// The file is complete: it counts among the files so far.
void title_file_done();
// A file of that size is left out (the receiver has it): only a watcher
// is told.
void title_file_skipped(uint32_t size);
// The transfer is over: the title names the program alone.
void title_transfer_end();

// The same steps, for another watcher of the transfer's progress (the
// batch mode's progress line): told each step with the state after it.
enum TitleStep {
    TITLE_STEP_START,
    TITLE_STEP_FILE,
    TITLE_STEP_BYTES,
    TITLE_STEP_FILE_DONE,
    TITLE_STEP_SKIPPED,   // the state's file_size is the size of the file left out
    TITLE_STEP_END
};
// Sets the watcher (nullptr: none); it is told every step, unthrottled.
void title_set_watcher(void (*watcher)(TitleStep step, const TitleState& state));
