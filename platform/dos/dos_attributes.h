// DOS attributes and DOS dates of host files: the read-only bit from the
// host's write permission, the hidden, system and archive bits kept in an
// extended attribute beside the file, and the DOS date and time words of
// a host time.  For the DOS file services' own parts (platform/dos*.cpp)
// only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "platform/dos/dos.h"

namespace dosfs {

// The bits a host file keeps in its extended attribute.
constexpr uint8_t STORED_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

// The stored hidden, system and archive bits of a host path or an open
// file, or -1 when it has none (or they cannot be read).
int stored_bits(const std::string& path);
int stored_bits(int fd);
// Stores the bits (those of STORED_BITS) on a host path or an open file.
// A file system without user attributes keeps only what the host has.
void store_bits(const std::string& path, uint8_t bits);
void store_bits(int fd, uint8_t bits);
// The DOS attribute byte of a host entry at path with host name `name` and
// stat st: directory and read-only from the host, the stored bits, or
// without them hidden for a dot name and archive for a file.
uint8_t attributes_of(const std::string& path, const std::string& name, const struct stat& st);

// The DOS time and date words of a host time, clamped to 1980-01-01 and
// 2107-12-31 23:59:58.
void dos_datetime(time_t t, uint16_t& time, uint16_t& date);
// The host time of DOS time and date words, as local time.
time_t host_time(uint16_t time, uint16_t date);

}  // namespace dosfs
