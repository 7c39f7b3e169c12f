// Path utilities: DOS path names and the directory search, shared by both
// sides of a transfer.
#pragma once

#include <cstdint>

#include "platform/dos.h"   // FindRecord, the DOS search record
#include "tui/text.h"       // the text helpers the path functions are built on

constexpr int PATH_SIZE = 80;

char* path_qualify(char* path);
char* path_join(const char* directory, const char* name, char* out);
void path_split(const char* argument, char* directory, char* name);
int has_wildcards(const char* name);
int is_directory(const char* path);
int make_path(const char* path);
int find_first(FindRecord* record, const char* spec, uint16_t attr_mask);
int find_next(FindRecord* record);
int find_entry(const char* path, FindRecord* record);

// Like path_qualify, and tells whether the qualified form fitted DOS's
// 63 characters after the drive; -1 when it had to be cut.
int path_qualify_checked(char* path);
// 1 when path_join of the two fits an 80-byte path buffer.
int path_join_fits(const char* directory, const char* name);
