// DOS file names, the wildcard rule and short aliases.
#include "platform/dos/dos_names.h"

#include <cstdio>
#include <cstring>

namespace {

// Folds only ASCII letters, whatever the locale; bytes from 0x80 up pass unchanged.
char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c); }

// Appends the usable characters of host[from, to) to out (at most max).
void take_usable(const std::string& host, size_t from, size_t to, char* out, size_t max) {
    // Counts the characters stored, not those read, so skipped ones use up none of max. The buffer
    // needs max + 1 bytes for the NUL.
    size_t n = 0;
    for (size_t i = from; i < to && n < max; ++i) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == ' ' || c == '.') continue;
        if (c >= 0x80 && c < 0xC0) continue;   // inside a multi-byte character
        // A UTF-8 lead byte gives one "_" for the whole character, since its continuation bytes
        // were skipped above: C3 A9 becomes a single "_".
        out[n++] = (c < 0x80 && dos_name_char(c)) ? upper(c) : '_';
    }
    out[n] = '\0';
}

}  // namespace

bool dos_name_char(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's own terminator, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

bool dos_parse_name(const char* component, size_t length, bool wildcards, FcbName out, bool* cut) {
    std::memset(out, ' ', FCB_NAME_SIZE);
    *cut = false;
    if ((length == 1 || length == 2) && std::memcmp(component, "..", length) == 0) {
        std::memset(out, '.', length);
        return true;
    }
    int part_start = 0, part_len = 8, pos = 0;
    bool in_ext = false, name_seen = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(component[i]);
        if (c == '.') {
            // Refuses a second dot and a dot with nothing before it: "A.B.C" and ".TXT" both fail
            // here.
            if (in_ext || !name_seen) return false;
            in_ext = true;
            part_start = 8;
            part_len = 3;
            pos = 0;
            continue;
        }
        if (c == '*' && wildcards) {
            for (; pos < part_len; ++pos) out[part_start + pos] = '?';
            name_seen = true;
            while (i + 1 < length && component[i + 1] != '.') ++i;
            continue;
        }
        bool ok = (c == '?' && wildcards) || dos_name_char(c);
        if (!ok) return false;
        name_seen = true;
        if (pos < part_len)
            out[part_start + pos++] = upper(c);
        else
            *cut = true;
    }
    // False for an empty component; "NAME." passes, with a blank extension.
    return name_seen;
}

void dos_fcb_to_text(const FcbName fcb, char out[13]) {
    int n = 0;
    for (int i = 0; i < 8 && fcb[i] != ' '; ++i) out[n++] = fcb[i];
    if (fcb[8] != ' ') {
        out[n++] = '.';
        for (size_t i = 8; i < FCB_NAME_SIZE && fcb[i] != ' '; ++i) out[n++] = fcb[i];
    }
    out[n] = '\0';
}

bool dos_fcb_match(const FcbName pattern, const FcbName name) {
    for (size_t i = 0; i < FCB_NAME_SIZE; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

bool dos_plain_name(const std::string& host, char out[13]) {
    if (host.empty() || host.size() > 12) return false;
    size_t dot = host.find('.');
    size_t name_len = dot == std::string::npos ? host.size() : dot;
    if (name_len == 0 || name_len > 8) return false;
    if (dot != std::string::npos) {
        size_t ext_len = host.size() - dot - 1;
        if (ext_len == 0 || ext_len > 3 || host.find('.', dot + 1) != std::string::npos) return false;
    }
    for (size_t i = 0; i < host.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (i == dot) continue;
        // dos_name_char accepts bytes from 0x80 up, so they are refused here. On false, out may be
        // partly written.
        if (c >= 0x80 || !dos_name_char(c)) return false;
        out[i] = upper(c);
    }
    if (dot != std::string::npos) out[dot] = '.';
    out[host.size()] = '\0';
    return true;
}

AliasStem dos_alias_stem(const std::string& host) {
    AliasStem stem{};
    size_t start = host.find_first_not_of('.');
    if (start == std::string::npos) start = host.size();
    size_t dot = host.rfind('.');
    // A last dot among the leading ones starts no extension: ".bashrc" gives base "BASHRC" and no
    // extension, while "a.tar.gz" gives "ATAR" and "GZ".
    size_t base_end = (dot == std::string::npos || dot < start) ? host.size() : dot;
    take_usable(host, start, base_end, stem.base, 6);
    if (base_end < host.size()) take_usable(host, base_end + 1, host.size(), stem.ext, 3);
    if (stem.base[0] == '\0') std::strcpy(stem.base, "_");
    return stem;
}

void dos_alias_form(const AliasStem& stem, unsigned n, char out[13]) {
    char number[12];
    int digits = 0;
    // Digits come out lowest first and are written back in reverse below. The body runs once even
    // for 0, and stops at seven digits, dropping higher ones.
    do {
        number[digits++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n && digits < 7);
    int keep = static_cast<int>(strnlen(stem.base, 6));
    // Stem, "~" and digits must fit in eight characters: "LONGNA" with 12 keeps five and becomes
    // "LONGN~12".
    if (keep > 7 - digits) keep = 7 - digits;
    int len = 0;
    for (int i = 0; i < keep; ++i) out[len++] = stem.base[i];
    out[len++] = '~';
    while (digits > 0) out[len++] = number[--digits];
    if (stem.ext[0]) {
        out[len++] = '.';
        for (int i = 0; i < 3 && stem.ext[i]; ++i) out[len++] = stem.ext[i];
    }
    out[len] = '\0';
}
