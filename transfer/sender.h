// The sender: send mode walks the source and sends files and directories.
#pragma once

#include <cstdint>

#include "transfer/paths.h"

struct TransferSettings;

void send_mode();
int16_t send_file(TransferSettings& s, const char* relative_path, const FindRecord& record);
int16_t send_file_retrying(TransferSettings& s, const char* relative_path, const FindRecord& record);
int16_t check_remote_dir(TransferSettings& s, const char* relative_dir);
int16_t ensure_remote_dir(TransferSettings& s, const char* relative_dir);
int16_t create_remote_dir(const char* target);
int16_t confirm_create_dir(TransferSettings& s, const char* target);
