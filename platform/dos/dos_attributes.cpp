// DOS attributes and DOS dates of host files.
#include "platform/dos/dos_attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <sys/xattr.h>

#include "platform/dos/dos_host_calls.h"

namespace dosfs {

namespace {

constexpr const char* ATTR_NAME = "user.DOSATTRIB";

// The attribute's text: the stored bits in hexadecimal ("0x22").
struct AttributeText {
    char text[8];
    size_t length;
};

AttributeText attribute_text(uint8_t bits) {
    AttributeText t;
    std::snprintf(t.text, sizeof t.text, "0x%02x", bits & STORED_BITS);
    t.length = std::strlen(t.text);
    return t;
}

// The stored bits from the attribute's text, n bytes of it in buf (one
// more byte free for the NUL), or -1.
int parse_stored(char* buf, ssize_t n) {
    if (n <= 2) return -1;
    buf[n] = '\0';
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return -1;
    char* end = nullptr;
    long v = std::strtol(buf + 2, &end, 16);
    if (end == buf + 2 || v < 0 || v > 0xFF) return -1;
    return static_cast<int>(v) & STORED_BITS;
}

}  // namespace

int stored_bits(const std::string& path) {
    char buf[32];
    return parse_stored(buf, sys.getxattr(path.c_str(), ATTR_NAME, buf, sizeof buf - 1));
}

int stored_bits(int fd) {
    char buf[32];
    return parse_stored(buf, sys.fgetxattr(fd, ATTR_NAME, buf, sizeof buf - 1));
}

void store_bits(const std::string& path, uint8_t bits) {
    AttributeText t = attribute_text(bits);
    (void)sys.setxattr(path.c_str(), ATTR_NAME, t.text, t.length, 0);
}

void store_bits(int fd, uint8_t bits) {
    AttributeText t = attribute_text(bits);
    (void)sys.fsetxattr(fd, ATTR_NAME, t.text, t.length, 0);
}

uint8_t attributes_of(const std::string& path, const std::string& name, const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= DOS_ATTR_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= DOS_ATTR_READONLY;
    int stored = stored_bits(path);
    if (stored >= 0) {
        a |= static_cast<uint8_t>(stored);
    } else {
        if (!name.empty() && name[0] == '.') a |= DOS_ATTR_HIDDEN;
        if (!S_ISDIR(st.st_mode)) a |= DOS_ATTR_ARCHIVE;
    }
    return a;
}

void dos_datetime(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        time = (23 << 11) | (59 << 5) | 29;
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

time_t host_time(uint16_t time, uint16_t date) {
    struct tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    if (tm.tm_mday == 0) tm.tm_mday = 1;
    // The local time as mktime takes it, but from the zone read once
    // (mktime looks at the host's zone file again on every call): of the
    // offsets a day before and a day after, the one that fits, the earlier
    // moment where both do (a repeated hour), the offset before a skipped
    // hour.
    const time_t as_utc = timegm(&tm);
    auto offset_at = [](time_t t) {
        struct tm local;
        return localtime_r(&t, &local) ? local.tm_gmtoff : 0L;
    };
    const long before = offset_at(as_utc - 86400), after = offset_at(as_utc + 86400);
    const time_t with_before = as_utc - before, with_after = as_utc - after;
    const bool before_fits = offset_at(with_before) == before, after_fits = offset_at(with_after) == after;
    if (before_fits && after_fits) return std::min(with_before, with_after);
    return after_fits ? with_after : with_before;
}

}  // namespace dosfs
