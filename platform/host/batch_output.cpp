// The batch mode's log lines on standard error and the signal that ended it.
#include "platform/host/batch_output.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal/cp437.h"

namespace {
void (*line_sink)(const char*) = nullptr;
volatile std::sig_atomic_t ending_signal = 0;
// The characters of the live line on standard error (0: none stands).
size_t live_length = 0;

// Plain ASCII (the tabs between fields among it) stays as it is; only the
// PC's own characters above it are turned into UTF-8, up to a host field
// (BATCH_HOST_FIELD), whose bytes are the host's already.  The count of
// characters is added to count.
void append_text(std::string& text, const char* line, size_t& count) {
    bool host = false;
    for (const char* p = line; *p; ++p, ++count) {
        auto byte = static_cast<uint8_t>(*p);
        if (!host && *p == BATCH_HOST_FIELD[0]) host = true;
        else if (host) text += byte < 0x20 || byte == 0x7F ? '?' : *p;
        else if (byte < 0x80) text += *p;
        else append_utf8(text, cp437_to_unicode(byte));
    }
}

// The live line blanked, the cursor at its start.
void erase_live(std::string& text) {
    if (live_length == 0) return;
    text += '\r';
    text.append(live_length, ' ');
    text += '\r';
    live_length = 0;
}

// One line, code page 437, as UTF-8 with a line end.
void write_line(const char* line, std::FILE* to) {
    if (line_sink) {
        std::string plain(line);
        size_t mark = plain.find(BATCH_HOST_FIELD[0]);
        if (mark != std::string::npos) plain.erase(mark, 1);
        line_sink(plain.c_str());
        return;
    }
    std::string text;
    if (to == stderr) erase_live(text);
    size_t count = 0;
    append_text(text, line, count);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace

void batch_output_line(const char* line) { write_line(line, stderr); }

void batch_output_listing_line(const char* line) { write_line(line, stdout); }

void batch_output_live(const char* line) {
    if (line_sink) {
        std::string text = "\r";
        line_sink((text + line).c_str());
        return;
    }
    std::string text = "\r";
    size_t count = 0;
    append_text(text, line, count);
    if (count < live_length) {
        text.append(live_length - count, ' ');
        text += '\r';
        size_t again = 0;
        append_text(text, line, again);
    }
    live_length = count;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool batch_output_on_terminal() { return isatty(STDERR_FILENO) == 1; }

bool batch_output_in_foreground() { return tcgetpgrp(STDERR_FILENO) == getpgrp(); }

int batch_output_columns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void batch_output_set_sink(void (*sink)(const char*)) { line_sink = sink; }

void batch_output_note_signal(int signal_number) { ending_signal = signal_number; }

int batch_output_signal(bool clear) {
    int number = ending_signal;
    if (clear) ending_signal = 0;
    return number;
}
