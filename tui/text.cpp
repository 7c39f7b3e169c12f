// Small text helpers: ASCII letter case, list items, numbers in text.
#include "tui/text.h"

#include <cstring>

// Plain scans and tests on single characters and NUL-terminated strings that keep no state between
// calls.
char char_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char char_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int is_upper(char c) { return c >= 'A' && c <= 'Z'; }
int is_lower(char c) { return c >= 'a' && c <= 'z'; }

int char_index(const char* s, char c) {
    if (c == '\0') return -1;
    for (int i = 0; s[i]; ++i)
        if (s[i] == c) return i;
    return -1;
}

char* remove_char(char* s, char c) {
    char* out = s;
    for (char* in = s; *in; ++in)
        if (*in != c) *out++ = *in;
    *out = '\0';
    return s;
}

char* list_item(int n, const char* list, char* out) {
    const char* p = list;
    // Each pass steps over one comma: for n = 1 and "a,b,c" p ends at "b,c", and "b" is copied.
    for (int i = 0; i < n; ++i) {
        const char* comma = std::strchr(p, ',');
        if (!comma) {
            out[0] = '\0';
            return out;
        }
        p = comma + 1;
    }
    const char* end = std::strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    std::memcpy(out, p, len);
    out[len] = '\0';
    return out;
}

int bounded_compare(const char* a, const char* b, int n) {
    int i = 0;
    for (; i < n; ++i) {
        if (a[i] == '\0') break;
        auto ca = static_cast<signed char>(a[i]);
        auto cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Reached with i < n only when a ended first: "ab" against "abc" gives -1 for n = 5 but 0 for
    // n = 2.
    if (i < n && a[i] == '\0' && b[i] != '\0') return -1;
    return 0;
}

int16_t parse_number(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    int16_t sign = 1;
    if (*text == '-') {
        sign = -1;
        ++text;
    }
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // The cut to 16 bits makes "65537" come out as 1 and "40000", once signed, as -25536.
        value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(*text - '0'));
        ++text;
    }
    // For "-5" the sign is 65535 as unsigned, and 65535 * 5 cut to 16 bits is 65531, which reads
    // as -5.
    return static_cast<int16_t>(static_cast<uint16_t>(sign) * value);
}
