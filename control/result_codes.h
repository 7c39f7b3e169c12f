// Result codes shared by the link, the transfer messages and the receiver's
// answers: signed 16-bit values in one space.
#pragma once

#include <cstdint>

constexpr int16_t ERR_FAILED = -1;
constexpr int16_t ERR_NOT_FOUND = -2;
constexpr int16_t ERR_CHECKSUM = -3;
constexpr int16_t ERR_TIMEOUT = -4;
constexpr int16_t ERR_ROLE_CLASH = -5;
constexpr int16_t ERR_ABORTED = -6;
constexpr int16_t ERR_DISK_FULL = -7;
