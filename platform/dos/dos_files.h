// The open files of the DOS file services: handles, reading and writing,
// dates and times set at the close, and the files that take their name
// only at the close.  For the DOS file services' own parts
// (platform/dos*.cpp) only.
#pragma once

namespace dosfs {

// Closes every open file; a file that was to take its name at the close is
// deleted instead (while its drive is still mounted).  The directories
// swept of stale temporary files may be swept again.
void close_all_files();

}  // namespace dosfs
