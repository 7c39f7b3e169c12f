// DOS services (INT 21h) over host directories mounted as DOS drives, and
// the file input and output the program does on DOS paths.
//
// Paths are DOS paths: optional drive letter and colon, components separated
// by backslashes.  Every path is confined to its drive's host directory,
// also while other programs rename or link entries of it.  Only regular
// files and directories are shown and opened: a pipe, a device or a socket
// in a drive is neither listed nor opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What every service here answers.  value: 0 or more on success (0, a
// handle, a count, or the number the call names); -(DOS error) on failure.
// A failure that a host call caused carries that call, in words, and the
// host's reason (an errno value: ENOSPC, EIO, EACCES ...); a failure of
// these services' own rules (a name taken, a directory moved meanwhile)
// carries neither.  A write cut short by the host succeeds with the count
// that fitted and carries the call that stopped it.  Each result holds its
// own reason: no later call changes it.
struct DosResult {
    int value = 0;
    int host_errno = 0;           // 0: no host call failed
    const char* host_call = "";   // "sync of the directory", "" with host_errno 0
};
// True for a failure.
constexpr bool dos_failed(const DosResult& r) { return r.value < 0; }
// The DOS error of a failure (2, 3, 5 ...), 0 for a success.
constexpr int dos_error(const DosResult& r) { return r.value < 0 ? -r.value : 0; }
// The host's part of a result as a person reads it, into out: the call and
// the host's text for its errno ("sync of the directory: Input/output
// error"), or "" when no host call failed.  Returns out.
const char* dos_host_reason(const DosResult& r, char* out, size_t size);
// Room for any text of dos_host_reason.
constexpr size_t DOS_REASON_SIZE = 128;

// DOS error codes that the program meets.
constexpr int DOS_ERR_FILE_NOT_FOUND = 2;
constexpr int DOS_ERR_PATH_NOT_FOUND = 3;
constexpr int DOS_ERR_TOO_MANY_OPEN = 4;
constexpr int DOS_ERR_ACCESS_DENIED = 5;
constexpr int DOS_ERR_INVALID_HANDLE = 6;
constexpr int DOS_ERR_INVALID_DRIVE = 15;
constexpr int DOS_ERR_CURRENT_DIRECTORY = 16;
constexpr int DOS_ERR_NOT_SAME_DEVICE = 17;
constexpr int DOS_ERR_NO_MORE_FILES = 18;

// DOS attribute bits.
constexpr uint8_t DOS_ATTR_READONLY = 0x01;
constexpr uint8_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint8_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint8_t DOS_ATTR_VOLUME = 0x08;
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;
// The bits that a file made anew does not have of itself (0x07): only a
// file sent with one of them needs its attributes set.
constexpr uint8_t DOS_ATTR_NOT_OF_ITSELF = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;
// What a received file keeps of the attributes sent with it (0xE6): all
// but read-only, volume and directory.
constexpr uint8_t DOS_ATTR_KEPT_ON_ARRIVAL =
    static_cast<uint8_t>(~(DOS_ATTR_READONLY | DOS_ATTR_VOLUME | DOS_ATTR_DIRECTORY));

// A directory path as DOS keeps it (the current directory of a drive,
// without drive and leading backslash): at most 63 characters, 64 bytes
// with the NUL.
constexpr int DOS_DIR_SIZE = 64;

// The disk transfer area of functions 4Eh and 4Fh, laid out as DOS fills it
// (43 bytes).  The first 21 bytes are the search state DOS keeps between
// calls; the program does not interpret them.
#pragma pack(push, 1)
struct FindRecord {
    uint8_t reserved[21];
    uint8_t attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
    char name[13];
};
#pragma pack(pop)
static_assert(sizeof(FindRecord) == 43, "FindRecord is the 43-byte DTA");

// Drive numbers count from 0 for A.  The letter of a drive number 0 to 25.
constexpr char dos_drive_letter(int drive) { return static_cast<char>('A' + drive); }
// The drive number of a letter in either case, or -1 for a character that
// is no drive letter.
constexpr int dos_drive_number(char letter) {
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : letter >= 'a' && letter <= 'z' ? letter - 'a' : -1;
}

// 0Eh / 19h: current drive, 0 for A.  Selecting a drive that is not mounted
// leaves the current drive unchanged.
void dos_set_current_drive(uint8_t drive);
uint8_t dos_get_current_drive();
// 1Ah: make a record the disk transfer area (nullptr: the program's own).
void dos_set_dta(FindRecord* record);
// 36h: free space.  drive 0 = default, 1 = A.  The sectors per cluster (AX
// under DOS), or -DOS_ERR_INVALID_DRIVE for a drive that is not there; BX
// free clusters, CX bytes per sector, DX total clusters.  Values fit 16
// bits as DOS reports a large disk.
DosResult dos_get_free_space(uint8_t drive, uint16_t* free_clusters, uint16_t* bytes_per_sector,
                             uint16_t* total_clusters);
// 39h / 3Ah / 3Bh: create, remove, change directory.  0, or -(DOS error).
DosResult dos_mkdir(const char* path);
DosResult dos_rmdir(const char* path);
DosResult dos_chdir(const char* path);
// 47h: current directory of a drive (0 default, 1 = A) without drive and
// leading backslash, empty for the root, at most DOS_DIR_SIZE bytes with
// the NUL.  0, or -DOS_ERR_INVALID_DRIVE.
DosResult dos_getcwd(uint8_t drive, char out[DOS_DIR_SIZE]);
// 4Eh / 4Fh, find first / next on the current disk transfer area: 0 and a
// filled record, or -2, -3 or -18.
DosResult dos_find_first(const char* spec, uint16_t attr_mask);
DosResult dos_find_next();
// What a search leaves out of a directory: calls each(host name, reason,
// context) for every entry of the directory of spec (a search
// specification; its last name is not looked at) that no search shows: a
// link that leads nowhere or out of the drive, a named pipe, a socket, a
// device.  The reason is a short English text.  0, or -(DOS error); a
// directory that cannot be read (whose entries no search shows either)
// carries the host call that failed, one that is not there none.
DosResult dos_unshown_entries(const char* spec, void (*each)(const char* name, const char* reason, void* context),
                              void* context);
// What a path names, links followed, as the host tells one file or
// directory from another: its device and inode.  A path that is empty or
// ends in "\" or ":" names the directory that holds its entries.  0, or
// -(DOS error).
DosResult dos_identity(const char* path, uint64_t* device, uint64_t* inode);
// 4300h / 4301h: get or set attributes by name.  0, or -(DOS error).
DosResult dos_get_attributes(const char* path, uint16_t* attributes);
DosResult dos_set_attributes(const char* path, uint16_t attributes);
// 41h: delete a file.  0, or -(DOS error).
DosResult dos_delete(const char* path);
// 56h: rename a file, into another directory of the same drive if asked;
// the new name must not exist.  0, or -(DOS error).
DosResult dos_rename(const char* from, const char* to);

// ---- File input and output ------------------------------------------------
// Handles are small non-negative integers.
constexpr int DOS_OPEN_READ = 0;
constexpr int DOS_OPEN_WRITE = 1;   // create, or empty an existing file
// Opens a file in a mode above: a handle, or -(DOS error).
DosResult dos_open(const char* path, int mode);
// Read or write up to n bytes; the count done, or -(DOS error).  A read
// that gives less than n has met the end of the file.  A write that meets
// a full disk writes what fits and reports that count, with the host's
// reason.
DosResult dos_read(int handle, void* buffer, uint16_t n);
DosResult dos_write(int handle, const void* buffer, uint16_t n);
// Writes out what is buffered and closes; 0, or -(DOS error).  A file from
// dos_open_new is deleted instead: its name never appears.
DosResult dos_close(int handle);
// Creates a file for writing that takes its name only at dos_commit: until
// then it is written under a temporary name beside it, which no listing
// shows, and a file of that name stays as it was.  Temporary files in that
// directory that no program holds (left by a program killed, or before a
// reboot, on any host) are deleted first.
// A handle, or -(DOS error) as dos_open with DOS_OPEN_WRITE.
DosResult dos_open_new(const char* path);
// Writes out, stamps, syncs and closes a file from dos_open_new and gives
// it its name, replacing a file of that name; the name is synced too.  0,
// or -(DOS error), the result naming the host call that failed ("sync of
// the data", "naming of the file", "sync of the directory", "close of the
// file" ...) where one did.  A file that could not take its name (its
// data not synced, the naming refused, the file written no longer the one
// under the temporary name, removed or exchanged meanwhile, or its
// directory no longer where its path leads, moved meanwhile) is gone; one
// whose directory sync or close failed after it took its name stays
// there, not known to be on the disk.
// Any other handle is closed as dos_close does.
DosResult dos_commit(int handle);
// 5700h / 5701h: get or set the date and time of an open file.  Setting
// them takes effect on the host file when it is closed, after its data is
// written.  0, or -(DOS error).
DosResult dos_get_file_datetime(int handle, uint16_t* time, uint16_t* date);
DosResult dos_set_file_datetime(int handle, uint16_t time, uint16_t date);
// What an open file is now, as the host keeps it: its size and the time
// its data last changed (to the nanosecond), so that a reader can tell
// whether the file changed while it was read.  0, or -(DOS error).
struct DosFileState {
    uint64_t size;
    int64_t changed_sec;
    int64_t changed_nsec;
};
DosResult dos_file_state(int handle, DosFileState* state);

// While on, the last name of a path given to any service here names only
// an entry shown under its own name (a host name that is a valid 8.3 name,
// in any case) or given in full, never one shown under an alias: a search,
// an existence check or an open finds no such entry, and a file or
// directory made under that name is made beside it, the long-named entry
// taking another alias.  For names that come from the other computer.
// Off by default and after dos_unmount_all.
void dos_set_exact_names(bool on);

// ---- Drives (set up by the launcher) ----------------------------------------
// Mounts a host directory as drive letter 'A'..'Z'.  0, or
// -DOS_ERR_PATH_NOT_FOUND when the directory does not exist (or the letter
// is none).  The drive's current directory is its root.
DosResult dos_mount(char letter, const char* host_dir);
// Unmounts every drive, after closing every open file (a file from
// dos_open_new is deleted), and forgets all listings and searches; C: is
// the current drive again, and the host calls are the real ones.
void dos_unmount_all();
// Host directory of a mounted drive, or nullptr.
const char* dos_drive_host_dir(char letter);
// On (the default): a file from dos_open_new has its data and then its
// name synced to the disk before dos_commit returns.  Off: neither.
void dos_set_durable(bool on);
// Writes on standard error which drives lost their root while in use (the
// directory mounted moved, removed or replaced), for the end of the program.
void dos_tell_lost_drives();
// The host path that a DOS path names (the file need not exist; its last
// component is then taken as typed).  0, or -(DOS error).
DosResult dos_host_path(const char* dos_path, char* out, int out_size);
// The other way: the DOS path of a host directory (a real path) and a name
// in it, on the first drive from A whose root holds the directory, in the
// host's own names ("D:\SUB\NAME", or "D:\SUB\" for an empty name).  0, or
// -DOS_ERR_PATH_NOT_FOUND when no drive holds it.
DosResult dos_path_of_host(const std::string& host_dir, const std::string& name, std::string& dos);
