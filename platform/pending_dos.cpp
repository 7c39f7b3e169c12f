// Placeholder DOS file services until the drive emulation lands.
#include "platform/dos.h"

// Answers DOS file calls with fixed results, keeping no state between calls, so a drive or DTA
// that is set is forgotten. Searches find nothing and file operations fail with a DOS error code.
// Open, read, write and close return that code negated; calls such as mkdir and delete return it
// as it is.
void dos_set_current_drive(uint8_t) {}
uint8_t dos_get_current_drive() { return 2; }
void dos_set_dta(FindRecord*) {}
// 0xFFFF is DOS's invalid-drive answer; the three outputs stay unwritten.
uint16_t dos_get_free_space(uint8_t, uint16_t*, uint16_t*, uint16_t*) { return 0xFFFF; }
int dos_mkdir(const char*) { return DOS_ERR_PATH_NOT_FOUND; }
int dos_rmdir(const char*) { return DOS_ERR_PATH_NOT_FOUND; }
int dos_chdir(const char*) { return DOS_ERR_PATH_NOT_FOUND; }
// Succeeds with an empty path, which is how DOS reports the root directory.
int dos_getcwd(uint8_t, char out[64]) { out[0] = 0; return 0; }
int dos_find_first(const char*, uint16_t) { return DOS_ERR_NO_MORE_FILES; }
int dos_find_next() { return DOS_ERR_NO_MORE_FILES; }
int dos_get_attributes(const char*, uint16_t*) { return DOS_ERR_FILE_NOT_FOUND; }
int dos_set_attributes(const char*, uint16_t) { return DOS_ERR_FILE_NOT_FOUND; }
int dos_delete(const char*) { return DOS_ERR_FILE_NOT_FOUND; }
int dos_open(const char*, int) { return -DOS_ERR_PATH_NOT_FOUND; }
int dos_read(int, void*, uint16_t) { return -DOS_ERR_INVALID_HANDLE; }
int dos_write(int, const void*, uint16_t) { return -DOS_ERR_INVALID_HANDLE; }
int dos_close(int) { return -DOS_ERR_INVALID_HANDLE; }
int dos_get_file_datetime(int, uint16_t*, uint16_t*) { return DOS_ERR_INVALID_HANDLE; }
int dos_set_file_datetime(int, uint16_t, uint16_t) { return DOS_ERR_INVALID_HANDLE; }
int dos_mount(char, const char*) { return 0; }
void dos_unmount_all() {}
const char* dos_drive_host_dir(char) { return nullptr; }
int dos_host_path(const char*, char* out, int) { out[0] = 0; return DOS_ERR_PATH_NOT_FOUND; }
