// Inside the virtual cable: its file, made complete or not at all, replaced
// when it cannot serve, and its page guarded against being cut short.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace vcable {

// Whether the process pid runs (a zombie does not).
bool holder_runs(uint32_t pid);
// Creates the cable file with its header unless it exists (or in place of
// the one there when replace is set); 0, or -1 with the reason in why.
int create_cable(const std::string& path, std::string& why, bool replace = false, mode_t mode = 0600);
// Replaces an unusable cable file (fault says what is wrong) unless a
// running program holds an end: 0 when the name now leads to a usable file,
// or -1 with the reason in why.
int replace_unusable(const std::string& path, int fd, const struct stat& st, const std::string& fault,
                     std::string& why);
// True when a 64-byte cable file holds the header of this layout.
bool header_sound(int fd);

}  // namespace vcable
