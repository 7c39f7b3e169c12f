// Host paths as a Linux user types them ("docs/", "~/post/brief.txt",
// "/home/jan/project/"), turned into DOS paths on the mounted drives.
#pragma once

#include <string>

// True when a typed path is a host path rather than a DOS one: it has a "/"
// after its first character, or is "~" or begins with "~/".
bool host_path_typed(const std::string& typed);
// True when a host path names a place by itself, whatever the current
// directory: it begins with "/" or "~".
bool host_path_absolute(const std::string& typed);
// True when a path as typed (taken from the current host directory, "~"
// not expanded) names an existing regular file of this computer.
bool host_regular_file(const std::string& typed);
// Turns a host path on this computer into a DOS path: "~" is the home
// directory, a relative path is taken from the current host directory, and
// a directory outside every drive is mounted as the next free drive from D:.
// A trailing "/" stays a trailing backslash.  0 and the DOS path in dos, or
// -1 with the reason in why (the directory does not exist, no drive letter
// is left).
int host_path_to_dos(const std::string& typed, std::string& dos, std::string& why);
