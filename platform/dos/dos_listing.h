// The listings of host directories as DOS sees them: each entry with its
// DOS name (its own name upper-cased when that is a valid 8.3 name, else a
// short alias kept while the program runs), indexed by host name, by DOS
// name and by host name in lower case, and kept while the directory stays
// unchanged.  The changes the program itself makes are applied to the
// listings directly.  For the DOS file services' own parts
// (platform/dos*.cpp) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos/dos_cache.h"
#include "platform/dos/dos_names.h"

namespace dosfs {

// names_count of a listing whose names are not known: never read yet, or
// a change of our own that it could not follow.  Such a listing is read
// again at its next use and takes no stamps meanwhile.
constexpr size_t NOT_LISTED = SIZE_MAX;
// A listing holds fewer places than this, so that a search's 24-bit index
// names each of them and the index's last value is left for a search that
// has ended.
constexpr uint32_t LISTING_PLACES = 0xFFFFFF;

// A file being received lives under ".kopel-HOST-PID-N.part" beside the
// name it will take (HOST without "-", PID and N decimal).  No listing
// shows such a name.
constexpr const char TEMP_PREFIX[] = ".kopel-";
constexpr const char TEMP_SUFFIX[] = ".part";
// True for a name of that form.
bool is_temp_name(const char* name);

struct Entry {
    std::string host;
    bool link;
    bool gone;      // removed by this program; its place stays until the next read
    FcbName fcb;    // blanks when the DOS name cannot be parsed
    char dos[13];
};

// One directory as DOS sees it, kept while the directory stays unchanged.
struct Listing {
    std::string root;   // what a link may lead into
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    bool trusted = false;        // the stamps are old enough to stand for the names
    uint64_t names_hash = 0;     // every name the directory held when read
    size_t names_count = NOT_LISTED;
    // In the order first seen: what a read found, sorted by host name, and
    // after it each newcomer, as DOS puts a new name at the end.
    std::vector<Entry> entries;
    size_t gone = 0;
    // Where each name is in entries: by host name, by 11-character DOS
    // name, and by host name in lower case (each such index in order).
    std::unordered_map<std::string, uint32_t> by_host;
    std::unordered_map<std::string, uint32_t> by_fcb;
    std::unordered_map<std::string, std::vector<uint32_t>> by_folded;
    std::map<std::string, std::string> aliases; // host name -> alias, kept across re-reads
    UseCount used = 0;
};

// The listing of a (real, confined) host directory of the drive with root
// `root`, read or looked at again as needed, or nullptr when it is not a
// directory or cannot be read.  known: what the caller's stat of it just
// gave, if any.  Valid until the next call.
const Listing* get_listing(const std::string& path, const std::string& root, const struct stat* known = nullptr);
// The entry a path component names in a listing: by its 11-character form
// (fcb, when fcb_ok), or for a name that is not a valid 8.3 name or was cut
// (cut) by its full host name, exactly or in any case.  nullptr for none.
const Entry* find_entry(const Listing& l, const std::string& component, const FcbName fcb, bool fcb_ok, bool cut);
// Forgets every listing and aliases, and lets the clock of the recent
// changes run with the host's again.
void forget_listings();

// A change we make to a directory is applied to its listings as well, so
// that a receiver filling a directory does not read it again for every
// file.  A listing that matched the directory just before the change
// takes the directory's new stamp and stays trusted.
struct OwnChange {
    std::string dir;
    std::vector<std::pair<Listing*, bool>> listings;   // and whether it matched
};
// Notes the listings of dir before a change (known: a stat of dir just
// made, if any).
OwnChange begin_change(const std::string& dir, const struct stat* known = nullptr);
// After the change: a name of the type (DT_REG, DT_DIR, DT_LNK) made
// (added) or removed.
void end_change(OwnChange& c, const std::string& name, unsigned char type, bool added);
// After a change that no listing shows (a temporary name): listings that
// matched the directory before take its new stamp.
void end_hidden_change(OwnChange& c);

}  // namespace dosfs
