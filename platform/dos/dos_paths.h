// DOS paths resolved to host entries, one component at a time against the
// listing of each directory on the way, every step through the host's real
// path and under the drive's root.  For the DOS file services' own parts
// (platform/dos*.cpp) only.
#pragma once

#include <string>
#include <sys/stat.h>

#include "platform/dos/dos_names.h"

namespace dosfs {

struct Resolved {
    // In: only the names are wanted, not what a found entry is (target_st
    // stays empty where the entry is no link).
    bool names_only = false;
    int drive = 0;
    std::string dir;        // real host path of the directory that holds the last component
    std::string dos_dir;    // that directory in DOS form, without leading backslash
    bool has_last = false;  // false: the path is the drive's root
    std::string last;       // last component as given
    FcbName last_fcb{};
    bool last_valid = false;
    bool found = false;     // last component names an existing entry
    std::string host_name;  // its host name
    char dos_name[13] = "";
    struct stat dir_st{};   // what dir named while it was resolved
    std::string target;     // when found: the real path it names (a link's target)
    struct stat target_st{};
};

// Resolves a DOS path; wildcards allowed in its last component when asked.
// 0, DOS_ERR_INVALID_DRIVE, or DOS_ERR_PATH_NOT_FOUND when a directory on
// the way does not exist or the path is malformed.
int resolve(const char* path, bool wildcards, Resolved& r);
// Resolves a path that must name something that exists (or the root).
// 0, DOS_ERR_FILE_NOT_FOUND or DOS_ERR_PATH_NOT_FOUND.
int resolve_existing(const char* path, Resolved& r);
// The host path of what a resolved path names (found, or the root).
std::string host_of(const Resolved& r);
// The host name a new file or directory of the resolved path gets; false
// for a name that cannot be made (wildcards, a dot name, bytes from 0x80).
bool new_name(const Resolved& r, std::string& name);

}  // namespace dosfs
