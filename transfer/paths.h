// Path utilities: DOS path names and the directory search, shared by both
// sides of a transfer.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"   // FindRecord, the DOS search record
#include "tui/text.h"       // the text helpers the path functions are built on

// The size of every path buffer: 79 characters and the NUL.
constexpr int PATH_SIZE = 80;

// The attributes of a search that finds every file and directory:
// read-only, hidden, system and directory entries (no volume label).
constexpr uint16_t SEARCH_ALL_ENTRIES =
    DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;

// The letter of a drive counted from 0 (A: is 0), as the current drive is.
inline char drive_letter(uint8_t drive) { return static_cast<char>('A' + drive); }
// The number of the drive a capital letter names, counted from 1 (A: is 1)
// as the drive calls take it.
inline uint8_t drive_number(char capital) { return static_cast<uint8_t>(capital - 'A' + 1); }
// 1 for a letter that can name a drive (A-Z, either case), else 0.
inline int is_drive_letter(char c) { return is_upper(char_upper(c)); }

// Qualifies the path in place: drive, full directory from the root, "." and
// ".." folded, blanks removed, all in capitals ("C:\DIR\NAME"), cut to fit
// PATH_SIZE.  Returns path.
char* path_qualify(char* path);
// Writes directory and name into out (PATH_SIZE bytes) with one backslash
// between them (none after a drive's colon or a backslash, nor when either
// is empty); out may be either argument.  0, or -1 when the joined path
// would not fit PATH_SIZE: out is then left as it was, never cut.
int path_join(const char* directory, const char* name, char* out);
// Splits an argument at its last backslash (or, without one, after the
// drive's colon) into directory and name; a root stays whole as the
// directory.  Both take PATH_SIZE bytes.
void path_split(const char* argument, char* directory, char* name);
// 1 when the name holds '*' or '?', else 0.
int has_wildcards(const char* name);
// 1 when the path is a root or an existing directory, else 0.
int is_directory(const char* path);
// Makes every directory of the path that does not exist yet; 0 when the
// path is a directory afterwards, else the failure: that of the first
// directory the host refused (the ones below it could not be made for
// it), else that of the last.
DosResult make_path(const char* path);
// The DOS search through the record: 0 and the record filled with the
// first (next) match of spec among entries of the attributes, or -2, -3
// or -18.
DosResult find_first(FindRecord* record, const char* spec, uint16_t attr_mask);
DosResult find_next(FindRecord* record);
// 1 when a search for the path finds an entry of any kind (the record then
// describes it), 0 when nothing of that name exists.
int find_entry(const char* path, FindRecord* record);

// Like path_qualify, and tells whether the qualified form fitted DOS's
// 63 characters after the drive: 0, or -1 when it had to be cut.
int path_qualify_checked(char* path);
