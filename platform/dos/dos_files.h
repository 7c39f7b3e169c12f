// The open files of the DOS file services: handles, reading and writing,
// dates and times set at the close, and the files that take their name
// only at the close.  For the DOS file services' own parts
// (platform/dos*.cpp) only.
#pragma once

#include <string>

namespace dosfs {

// Closes every open file; a file that was to take its name at the close is
// deleted instead (while its drive is still mounted).  The directories
// swept of stale temporary files may be swept again.
void close_all_files();
// Forgets the file the last dos_commit named (any change of names, drives
// or files makes its host path stale).
void forget_committed();
// Whether dos_path is the path, as given, of the file the last dos_commit
// named with no other call since; host then receives its host path.  Asked
// once: forgotten after.
bool take_committed(const char* dos_path, std::string& host);
// Puts the names of the directory open (for reading) as fd on the disk, as
// a file's directory is synced once it takes its name: true on success,
// and where the syncs are off.
bool sync_directory(int fd);

}  // namespace dosfs
