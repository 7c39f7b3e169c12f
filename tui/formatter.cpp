// The formatter: printf's conversions, written one character at a time to
// wherever the caller sends them.
#include "tui/formatter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Interprets a printf format and sends the result to a sink character by character, without
// building the whole text in memory. format_into parses each conversion into a Spec and fetches
// its argument; integers go through emit_integer for their digits, and emit adds the padding
// around numbers, characters and strings. All output passes through Out, whose count supplies both
// the return value and the number stored by "%n".
struct Spec {
    bool left = false, plus = false, blank = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    char size = 0;   // 'h', 'l' or 0
};

struct Out {
    FormatPut sink;
    int count = 0;
    void put(char c) {
        // The cast hands the sink values from 0 to 255, also where char is signed.
        sink(static_cast<uint8_t>(c));
        ++count;
    }
    void repeat(char c, int n) {
        for (int i = 0; i < n; ++i) put(c);
    }
};

// Writes a body with its sign or prefix, padded to the field width.
void emit(Out& out, const Spec& s, const char* prefix, const char* body, int body_len, int zeros) {
    int prefix_len = static_cast<int>(std::strlen(prefix));
    int total = prefix_len + zeros + body_len;
    int pad = s.width > total ? s.width - total : 0;
    // Blanks go before the sign but padding zeros after it: "%05d" with -42 gives "-0042". Left
    // alignment overrides the zero flag.
    if (!s.left && !s.zero) out.repeat(' ', pad);
    for (int i = 0; i < prefix_len; ++i) out.put(prefix[i]);
    if (!s.left && s.zero) out.repeat('0', pad);
    out.repeat('0', zeros);
    for (int i = 0; i < body_len; ++i) out.put(body[i]);
    if (s.left) out.repeat(' ', pad);
}

void emit_integer(Out& out, Spec s, char conv, unsigned long long magnitude, bool negative) {
    char digits[32];
    int n = 0;
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first and are reversed below. Zero yields none, which lets "%.0d" of
    // 0 write nothing.
    for (unsigned long long v = magnitude; v != 0; v /= base) digits[n++] = set[v % base];
    char body[32];
    for (int i = 0; i < n; ++i) body[i] = digits[n - 1 - i];
    if (s.precision < 0 && n == 0) body[n++] = '0';   // "0" without a precision
    // A precision sets the number of digits itself, so the field is then padded with blanks:
    // "%8.3d" and "%08.3d" both write 5 as five blanks and "005".
    if (s.precision >= 0) s.zero = false;
    int zeros = s.precision > n ? s.precision - n : 0;
    const char* prefix = "";
    bool is_signed = conv == 'd' || conv == 'i';
    if (is_signed) {
        if (negative) prefix = "-";
        else if (s.plus) prefix = "+";
        else if (s.blank) prefix = " ";
    } else if (s.alt && conv == 'o') {
        // Adds one leading zero only where none is there yet: 8 becomes "010", while 0 stays "0".
        // With precision 0 the value 0 has no digits, and this supplies its single "0".
        if (zeros == 0 && (n == 0 || body[0] != '0')) zeros = 1;
    } else if (s.alt && magnitude != 0 && conv == 'x') {
        prefix = "0x";
    } else if (s.alt && magnitude != 0 && conv == 'X') {
        prefix = "0X";
    }
    emit(out, s, prefix, body, n, zeros);
}

}  // namespace

int format_into(FormatPut put, const char* f, va_list ap) {
    Out out{put};
    while (*f) {
        if (*f != '%') {
            out.put(*f++);
            continue;
        }
        const char* start = f++;
        Spec s;
        for (;; ++f) {
            if (*f == '-') s.left = true;
            else if (*f == '+') s.plus = true;
            else if (*f == ' ') s.blank = true;
            else if (*f == '#') s.alt = true;
            else if (*f == '0') s.zero = true;
            else break;
        }
        if (*f == '*') {
            s.width = va_arg(ap, int);
            // A negative width from the argument means left alignment: -6 with 42 writes "42" and
            // four blanks.
            if (s.width < 0) {
                s.left = true;
                s.width = -s.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') s.width = s.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                s.precision = va_arg(ap, int);
                // A negative precision from the argument counts as none given, whereas a "."
                // without digits means 0.
                if (s.precision < 0) s.precision = -1;
                ++f;
            } else {
                s.precision = 0;
                while (*f >= '0' && *f <= '9') s.precision = s.precision * 10 + (*f++ - '0');
            }
        }
        // The last "h" or "l" decides the size; "N" and "F" are accepted and have no effect.
        for (;; ++f) {
            if (*f == 'h' || *f == 'l') s.size = *f;
            else if (*f == 'N' || *f == 'F') continue;
            else break;
        }
        char conv = *f;
        // Tested before stepping on, so that f never passes the terminator.
        if (conv == '\0') {
            // A lone "%" at the end: written as it stands.
            for (const char* p = start; p < f; ++p) out.put(*p);
            break;
        }
        ++f;
        switch (conv) {
        case 'd':
        case 'i': {
            long long v;
            if (s.size == 'l') v = va_arg(ap, long);
            else if (s.size == 'h') v = static_cast<short>(va_arg(ap, int));
            else v = va_arg(ap, int);
            bool negative = v < 0;
            // Negating in unsigned arithmetic also works for the lowest value, whose positive
            // counterpart does not fit the signed type.
            unsigned long long magnitude =
                negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            emit_integer(out, s, conv, magnitude, negative);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long long v;
            if (s.size == 'l') v = va_arg(ap, unsigned long);
            else if (s.size == 'h') v = static_cast<unsigned short>(va_arg(ap, unsigned int));
            else v = va_arg(ap, unsigned int);
            emit_integer(out, s, conv, v, false);
            break;
        }
        case 'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
            Spec ps = s;
            ps.alt = false;
            // Pointers get a fixed number of capital hex digits, 16 where they are wider than 4
            // bytes and 8 otherwise, with leading zeros and no "0x".
            ps.precision = 2 * static_cast<int>(sizeof(void*) > 4 ? 8 : 4);
            emit_integer(out, ps, 'X', v, false);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            s.zero = false;
            // The length is passed explicitly, so a zero character is written too.
            emit(out, s, "", &c, 1, 0);
            break;
        }
        case 's': {
            const char* str = va_arg(ap, const char*);
            if (!str) str = "(null)";
            // The precision is an upper limit: "%.3s" of "ABCDE" writes "ABC", and it shortens
            // "(null)" the same way.
            int len = 0;
            while (str[len] && (s.precision < 0 || len < s.precision)) ++len;
            s.zero = false;
            emit(out, s, "", str, len, 0);
            break;
        }
        case 'n':
            // Writes nothing; the size letter must match the type the argument points to.
            if (s.size == 'h') *va_arg(ap, short*) = static_cast<short>(out.count);
            else if (s.size == 'l') *va_arg(ap, long*) = out.count;
            else *va_arg(ap, int*) = out.count;
            break;
        case '%':
            out.put('%');
            break;
        default:
            // Not a conversion: the text is written as it stands.
            for (const char* p = start; p < f; ++p) out.put(*p);
            break;
        }
    }
    return out.count;
}
