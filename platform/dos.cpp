// DOS file services over host directories mounted as drives A to Z.
//
// Every DOS path is resolved one component at a time against the host
// listing of each directory: a component matches an entry whose DOS name
// (its own name upper-cased when that is a valid 8.3 name, else a short
// alias) has the same 11-character form.  Each step is resolved through the
// host's real path and must stay under the drive's root, so neither "..",
// an alias nor a symbolic link leads outside the drive.  Whatever creates,
// opens, stamps, renames or removes then reaches its host entry again from
// an open handle of the drive's root, one step after the other, none of
// which may leave the drive: a directory swapped for a link to elsewhere
// between the lookup and the call fails the call instead of being
// followed.
#include "platform/dos.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <csignal>
#include <set>
#include <unordered_map>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/dos_names.h"

namespace {

constexpr int DRIVES = 26;
constexpr size_t MAX_DOS_PATH = 128;    // a DOS path call takes at most 127 characters
constexpr size_t MAX_CWD = 63;          // DOS's own limit for a directory path
constexpr int MAX_COMPONENTS = 32;
constexpr int FIRST_HANDLE = 5;         // 0 to 4 are the standard devices under DOS
constexpr int MAX_OPEN = 32;
constexpr size_t MAX_LISTINGS = 512;
constexpr size_t MAX_SEARCH_DIRS = 65536;
constexpr const char* ATTR_NAME = "user.DOSATTRIB";
constexpr uint8_t STORED_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE;

struct Drive {
    bool mounted = false;
    std::string root;   // real path, no trailing slash (but "/" for the host root)
    int root_fd = -1;   // the root, opened when mounted
    dev_t root_dev = 0; // and what it is
    ino_t root_ino = 0;
    std::string cwd;    // DOS form without leading backslash, empty for the root
};

struct Entry {
    std::string host;
    bool link;
    bool gone;      // removed by this program; its place stays until the next read
    FcbName fcb;
    char dos[13];
};

// One directory as DOS sees it, kept while the directory stays unchanged.
struct Listing {
    std::string root;   // what a link may lead into
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    bool trusted = false;
    uint64_t names_hash = 0;    // every name the directory held when read
    size_t names_count = 0;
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
    unsigned long long used = 0;
};

struct OpenFile {
    int fd = -1;
    bool stamp = false;
    uint16_t time = 0, date = 0;
    // A file that takes its name only at dos_commit: written meanwhile
    // under temp_name in dir, to become final_name there.
    bool pending = false;
    int drive = -1;
    std::string dir, temp_name, final_name;
    dev_t dev = 0;      // the file created under temp_name
    ino_t ino = 0;
    bool final_existed = false;
};

// A directory that searches run in, named in a search record by its id.
struct SearchDir {
    int drive;
    std::string path;
    bool root;
    unsigned long long used;
};

Drive drives[DRIVES];
int current_drive = 2;
FindRecord default_dta;
FindRecord* dta = &default_dta;
OpenFile files[MAX_OPEN];
std::unordered_map<std::string, std::unique_ptr<Listing>> listings;   // by root and path
unsigned long long listing_clock = 0;
std::unordered_map<uint32_t, SearchDir> search_dirs;
std::unordered_map<std::string, uint32_t> search_ids;   // drive letter and path -> id
uint32_t next_search_id = 1;
unsigned long long search_clock = 0;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_sep(char c) { return c == '\\' || c == '/'; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool under_root(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

// The real path of an existing host path when it stays under the root.
bool confined_real(const std::string& path, const std::string& root, std::string& real) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    if (!under_root(buf, root)) return false;
    real = buf;
    return true;
}

// The real path of the entry `name` of the real, confined directory `dir`,
// when it stays under the root: the joined path itself unless the entry is
// a symbolic link (one lstat instead of a walk over the whole path).  *st,
// when asked for, receives what the real path names.
bool confined_entry(const std::string& dir, const std::string& name, const std::string& root,
                    std::string& real, struct stat* st = nullptr) {
    std::string path = join(dir, name);
    struct stat own;
    struct stat& ls = st ? *st : own;
    if (lstat(path.c_str(), &ls) != 0) return false;
    if (S_ISLNK(ls.st_mode)) return confined_real(path, root, real) && (!st || stat(real.c_str(), st) == 0);
    real = std::move(path);
    return true;
}

// ---- Reaching host entries from the drive's root ---------------------------

// A file descriptor closed at the end of its scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
};

bool walk_only = false;        // set by tests: always go component by component
bool no_openat2 = false;       // the host has no openat2

// The path of a real host path below the drive's root, relative to it
// ("" for the root itself); false when it is not below the root.
bool relative_to_root(const Drive& d, const std::string& real, std::string& rel) {
    if (!under_root(real, d.root)) return false;
    if (real.size() == d.root.size()) rel.clear();
    else rel = real.substr(d.root == "/" ? 1 : d.root.size() + 1);
    return true;
}

// The handle of the drive's root follows its path: a disk exchanged under
// the root's path (another file system mounted there) is the drive from
// then on.  st: what the root's path names now, as each path resolution
// looks at it.
void follow_root(const Drive& drive, const struct stat& st) {
    Drive& d = drives[&drive - drives];
    if (S_ISDIR(st.st_mode) && (st.st_dev != d.root_dev || st.st_ino != d.root_ino)) {
        int fd = open(d.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (fd >= 0 && fstat(fd, &now) == 0) {
            close(d.root_fd);
            d.root_fd = fd;
            d.root_dev = now.st_dev;
            d.root_ino = now.st_ino;
        } else if (fd >= 0) {
            close(fd);
        }
    }
}

int root_handle(const Drive& d) { return d.root_fd; }

// Opens the path rel (relative to the drive's root, without "." or ".."
// steps) so that no step of it leaves the drive, whatever is renamed or
// linked meanwhile.  The last step is not followed when flags hold
// O_NOFOLLOW.  A descriptor, or -1 with errno set.
int open_beneath(const Drive& d, const std::string& rel, int flags, mode_t mode = 0) {
    flags |= O_CLOEXEC;
    const char* path = rel.empty() ? "." : rel.c_str();
    if (!walk_only && !no_openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere on the host ran during the walk.
        for (int tries = 0; tries < 64; ++tries) {
            long fd = syscall(SYS_openat2, root_handle(d), path, &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENOSYS) return -1;
            no_openat2 = true;
            break;
        }
        if (!no_openat2) return -1;
    }
    // Component by component, following no link at any step.
    Fd dir(openat(root_handle(d), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return -1;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string step = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos) {
            if (step.empty()) step = ".";
            return openat(dir.fd, step.c_str(), flags | O_NOFOLLOW, mode);
        }
        start = slash + 1;
        if (step.empty() || step == ".") continue;
        Fd next(openat(dir.fd, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return -1;
        std::swap(dir.fd, next.fd);
    }
}

// Opens a directory of the drive, given by its real host path, as a handle
// for the *at calls on its entries.  -1 when it is gone or not below the
// root.
int open_drive_dir(const Drive& d, const std::string& real_dir) {
    std::string rel;
    if (!relative_to_root(d, real_dir, rel)) {
        errno = EXDEV;
        return -1;
    }
    return open_beneath(d, rel, O_PATH | O_DIRECTORY);
}

// Opens an entry of the drive by its real host path, not following it if
// it is itself a link.  A descriptor, or -1.
int open_drive_entry(const Drive& d, const std::string& real, int flags, mode_t mode = 0) {
    std::string rel;
    if (!relative_to_root(d, real, rel)) {
        errno = EXDEV;
        return -1;
    }
    return open_beneath(d, rel, flags | O_NOFOLLOW, mode);
}

// Creates or opens the entry `name` of the drive directory `dir` (a real
// host path below the root) with open flags and mode; a descriptor, or -1.
int drive_openat(const Drive& d, const std::string& dir, const std::string& name, int flags, mode_t mode = 0) {
    Fd at(open_drive_dir(d, dir));
    if (!at.ok()) return -1;
    return openat(at.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Renames the entry `from` of the drive directory `from_dir` to `to` in
// `to_dir` (both real host paths below the root), replacing nothing when
// no_replace is set.  0, or -1 with errno.
int drive_rename(const Drive& d, const std::string& from_dir, const std::string& from, const std::string& to_dir,
                 const std::string& to, bool no_replace) {
    Fd src(open_drive_dir(d, from_dir));
    if (!src.ok()) return -1;
    Fd dst(to_dir == from_dir ? dup(src.fd) : open_drive_dir(d, to_dir));
    if (!dst.ok()) return -1;
    return renameat2(src.fd, from.c_str(), dst.fd, to.c_str(), no_replace ? RENAME_NOREPLACE : 0);
}

// ---- Temporary names -------------------------------------------------------
// A file being received lives under ".kopel-HOST-PID-N.part" beside the
// name it will take.  No listing shows such a name.
constexpr const char TEMP_PREFIX[] = ".kopel-";
constexpr const char TEMP_SUFFIX[] = ".part";

bool is_temp_name(const char* name) {
    size_t n = std::strlen(name);
    size_t p = sizeof TEMP_PREFIX - 1, q = sizeof TEMP_SUFFIX - 1;
    return n > p + q && std::strncmp(name, TEMP_PREFIX, p) == 0 && std::strcmp(name + n - q, TEMP_SUFFIX) == 0;
}

// ---- Listings ---------------------------------------------------------------

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fcb_key(const FcbName fcb) { return std::string(fcb, 11); }

// Makes the entry at i findable by its names.
void index_entry(Listing& l, uint32_t i) {
    const Entry& e = l.entries[i];
    l.by_host.emplace(e.host, i);
    if (e.fcb[0] != ' ') l.by_fcb.emplace(fcb_key(e.fcb), i);
    l.by_folded[folded(e.host)].push_back(i);
}

void index_listing(Listing& l) {
    l.by_host.clear();
    l.by_fcb.clear();
    l.by_folded.clear();
    l.by_host.reserve(l.entries.size());
    l.by_fcb.reserve(l.entries.size());
    for (uint32_t i = 0; i < l.entries.size(); ++i)
        if (!l.entries[i].gone) index_entry(l, i);
}

void assign_names(Listing& l) {
    std::set<std::string> taken;
    auto is_taken = [&](const char* name) { return taken.count(name) != 0; };
    std::vector<size_t> by_name(l.entries.size());
    for (size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(),
              [&](size_t a, size_t b) { return l.entries[a].host < l.entries[b].host; });
    std::vector<size_t> need_alias;
    for (size_t i : by_name) {
        Entry& e = l.entries[i];
        char plain[13];
        // Of two host names that differ only in case, the first in byte
        // order keeps the plain name; the other gets an alias.  A name once
        // shown under an alias keeps it while the program runs.
        if (dos_plain_name(e.host, plain) && !is_taken(plain) && !l.aliases.count(e.host)) {
            std::strcpy(e.dos, plain);
            taken.insert(plain);
        } else {
            need_alias.push_back(i);
        }
    }
    std::vector<size_t> fresh;
    for (size_t i : need_alias) {
        Entry& e = l.entries[i];
        auto known = l.aliases.find(e.host);
        if (known != l.aliases.end() && !is_taken(known->second.c_str())) {
            std::snprintf(e.dos, sizeof e.dos, "%s", known->second.c_str());
            taken.insert(e.dos);
        } else {
            fresh.push_back(i);
        }
    }
    // Numbers already tried for a stem need no second look: the taken
    // names only grow.
    std::map<std::string, unsigned> next_number;
    for (size_t i : fresh) {
        Entry& e = l.entries[i];
        AliasStem stem = dos_alias_stem(e.host);
        unsigned& n = next_number[std::string(stem.base) + "." + stem.ext];
        if (n == 0) n = 1;
        for (;; ++n) {
            dos_alias_form(stem, n, e.dos);
            if (!is_taken(e.dos)) break;
        }
        taken.insert(e.dos);
        l.aliases[e.host] = e.dos;
    }
    for (Entry& e : l.entries) {
        bool cut;
        if (!dos_parse_name(e.dos, std::strlen(e.dos), false, e.fcb, &cut)) std::memset(e.fcb, ' ', 11);
    }
}

// A name and its type as the directory lists it (d_type): a directory
// exchanged for a link under the same name changes the sum.
uint64_t name_hash(const char* name, unsigned char type) {
    uint64_t h = 1469598103934665603ULL ^ type;
    for (; *name; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 1099511628211ULL;
    return h * 0x9E3779B97F4A7C15ULL | 1;
}

// The drive whose root is `root`, or nullptr.
const Drive* drive_of_root(const std::string& root) {
    for (const Drive& d : drives)
        if (d.mounted && d.root == root) return &d;
    return nullptr;
}

// Opens a directory below a drive's root for reading its names.
DIR* open_listing(const std::string& path, const std::string& root) {
    const Drive* d = drive_of_root(root);
    std::string rel;
    if (!d || !relative_to_root(*d, path, rel)) return nullptr;
    int fd = open_beneath(*d, rel, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) close(fd);
    return dir;
}

// The names a directory holds, as a count and a sum of their hashes.
bool scan_names(const std::string& path, const std::string& root, uint64_t& hash, size_t& count) {
    DIR* d = open_listing(path, root);
    if (!d) return false;
    hash = 0;
    count = 0;
    while (dirent* de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        if (is_temp_name(de->d_name)) continue;
        hash += name_hash(de->d_name, de->d_type);
        ++count;
    }
    closedir(d);
    return true;
}

void stamp_listing(Listing& l, const struct stat& st) {
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    l.ctime = st.st_ctim;
    // A directory changed just now may change again within the same time
    // stamp, unseen: look at its names again next time.  "Just now" is
    // 50 ms where the file system keeps fractions of a second, else two
    // seconds.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long window = (st.st_mtim.tv_nsec || st.st_ctim.tv_nsec) ? 50000000LL : 2000000000LL;
    auto age = [&](const timespec& t) {
        return (now.tv_sec - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
    };
    l.trusted = age(st.st_mtim) > window && age(st.st_ctim) > window;
}

bool same_signature(const Listing& l, const struct stat& st) {
    return l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) && same_time(l.ctime, st.st_ctim);
}

bool read_listing(Listing& l, const std::string& root, const struct stat& st) {
    DIR* d = open_listing(l.path, root);
    if (!d) return false;
    std::vector<Entry> found;
    l.names_hash = 0;
    l.names_count = 0;
    while (dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == ".." || is_temp_name(de->d_name)) continue;
        l.names_hash += name_hash(de->d_name, de->d_type);
        ++l.names_count;
        bool link = false;
        if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
            struct stat ls;
            std::string full = join(l.path, name);
            if (lstat(full.c_str(), &ls) != 0) continue;
            std::string real;
            link = S_ISLNK(ls.st_mode);
            // A link that leads outside the drive, or nowhere, is not there.
            if (link && !confined_real(full, root, real)) continue;
        }
        Entry e{};
        e.host = std::move(name);
        e.link = link;
        found.push_back(std::move(e));
    }
    closedir(d);
    // The names seen before keep their places; the new ones follow.
    std::sort(found.begin(), found.end(), [&](const Entry& a, const Entry& b) {
        auto pa = l.by_host.find(a.host), pb = l.by_host.find(b.host);
        uint32_t ka = pa == l.by_host.end() ? UINT32_MAX : pa->second;
        uint32_t kb = pb == l.by_host.end() ? UINT32_MAX : pb->second;
        return ka != kb ? ka < kb : a.host < b.host;
    });
    l.entries = std::move(found);
    l.gone = 0;
    assign_names(l);
    index_listing(l);
    stamp_listing(l, st);
    return true;
}

std::string listing_key(const std::string& root, const std::string& path) { return root + '\0' + path; }

// The listings of one host directory, one for each drive root it was seen under.
std::vector<Listing*> listings_of(const std::string& path) {
    std::vector<Listing*> out;
    for (const Drive& d : drives) {
        if (!d.mounted) continue;
        auto it = listings.find(listing_key(d.root, path));
        if (it != listings.end() && std::find(out.begin(), out.end(), it->second.get()) == out.end())
            out.push_back(it->second.get());
    }
    return out;
}

// The listing of a (real, confined) host directory, or nullptr; known: what
// the caller's stat of it just gave, if any.  Valid until the next call.
const Listing* get_listing(const std::string& path, const std::string& root, const struct stat* known = nullptr) {
    struct stat st;
    if (known) st = *known;
    else if (stat(path.c_str(), &st) != 0) return nullptr;
    if (!S_ISDIR(st.st_mode)) return nullptr;
    std::string key = listing_key(root, path);
    auto found = listings.find(key);
    Listing* l = found == listings.end() ? nullptr : found->second.get();
    if (!l) {
        if (listings.size() >= MAX_LISTINGS) {
            // Forget the quarter of the listings used longest ago.
            std::vector<unsigned long long> ages;
            for (const auto& [k, v] : listings) ages.push_back(v->used);
            auto cut = ages.begin() + static_cast<long>(ages.size() / 4);
            std::nth_element(ages.begin(), cut, ages.end());
            for (auto it = listings.begin(); it != listings.end();)
                it = it->second->used <= *cut ? listings.erase(it) : std::next(it);
        }
        auto fresh = std::make_unique<Listing>();
        l = fresh.get();
        l->path = path;
        l->root = root;
        l->names_count = SIZE_MAX;
        listings[key] = std::move(fresh);
    }
    l->used = ++listing_clock;
    if (l->trusted && same_signature(*l, st)) return l;
    // Same names as before: the listing stands.
    uint64_t hash;
    size_t count;
    if (l->names_count != SIZE_MAX && l->dev == st.st_dev && l->ino == st.st_ino &&
        scan_names(path, root, hash, count) && hash == l->names_hash && count == l->names_count) {
        stamp_listing(*l, st);
        return l;
    }
    if (!read_listing(*l, root, st)) return nullptr;
    return l;
}

// A change we make to a directory is applied to its listings as well, so
// that a receiver filling a directory does not read it again for every
// file.  A listing that matched the directory just before the change
// takes the directory's new stamp and stays trusted.
struct OwnChange {
    std::string dir;
    std::vector<std::pair<Listing*, bool>> listings;   // and whether it matched
};

OwnChange begin_change(const std::string& dir, const struct stat* known = nullptr) {
    OwnChange c{dir, {}};
    struct stat st;
    if (known) st = *known;
    bool have = known || stat(dir.c_str(), &st) == 0;
    for (Listing* l : listings_of(dir))
        c.listings.push_back({l, have && l->names_count != SIZE_MAX && same_signature(*l, st)});
    return c;
}

bool add_entry(Listing& l, const std::string& name, unsigned char type) {
    char plain[13];
    if (!dos_plain_name(name, plain) || l.by_host.count(name) || l.entries.size() >= 0xFFFFFF) return false;
    Entry e{};
    e.host = name;
    std::memcpy(e.dos, plain, sizeof e.dos);
    bool cut;
    if (!dos_parse_name(e.dos, std::strlen(e.dos), false, e.fcb, &cut) || l.by_fcb.count(fcb_key(e.fcb)))
        return false;
    l.entries.push_back(std::move(e));
    index_entry(l, static_cast<uint32_t>(l.entries.size() - 1));
    l.names_hash += name_hash(name.c_str(), type);
    ++l.names_count;
    return true;
}

bool remove_entry(Listing& l, const std::string& name, unsigned char type) {
    auto at = l.by_host.find(name);
    if (at == l.by_host.end()) return false;
    const uint32_t i = at->second;
    Entry& e = l.entries[i];
    l.by_host.erase(at);
    auto f = l.by_fcb.find(fcb_key(e.fcb));
    if (f != l.by_fcb.end() && f->second == i) l.by_fcb.erase(f);
    auto& same = l.by_folded[folded(name)];
    same.erase(std::find(same.begin(), same.end(), i));
    if (same.empty()) l.by_folded.erase(folded(name));
    e.gone = true;
    // Once most places are empty the list closes up (a search running in
    // it may then skip or repeat a name, as after any re-read).
    if (++l.gone > 256 && l.gone > l.entries.size() / 2) {
        l.entries.erase(std::remove_if(l.entries.begin(), l.entries.end(), [](const Entry& x) { return x.gone; }),
                        l.entries.end());
        l.gone = 0;
        index_listing(l);
    }
    l.names_hash -= name_hash(name.c_str(), type);
    --l.names_count;
    return true;
}

// After the change: a name of the type (DT_REG, DT_DIR, DT_LNK) made
// (added) or removed.
void end_change(OwnChange& c, const std::string& name, unsigned char type, bool added) {
    struct stat st;
    bool have = stat(c.dir.c_str(), &st) == 0;
    for (auto& [l, matched] : c.listings) {
        if (l->names_count == SIZE_MAX) continue;
        if (!(added ? add_entry(*l, name, type) : remove_entry(*l, name, type))) {
            l->names_count = SIZE_MAX;
            continue;
        }
        if (matched && have) {
            l->dev = st.st_dev;
            l->ino = st.st_ino;
            l->mtime = st.st_mtim;
            l->ctime = st.st_ctim;
            l->trusted = true;
        }
    }
}

// ---- Path resolution ----------------------------------------------------------

struct Resolved {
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

bool parse_drive(const char*& p, int& drive) {
    if (p[0] != '\0' && p[1] == ':') {
        char c = upper(p[0]);
        if (c < 'A' || c > 'Z') return false;
        drive = c - 'A';
        p += 2;
    } else {
        drive = current_drive;
    }
    return drive >= 0 && drive < DRIVES && drives[drive].mounted;
}

// Looks a component up in a listing: a name that is not a valid 8.3 name
// may also name a host entry by its full host name.
const Entry* lookup(const Listing& l, const std::string& comp, const FcbName fcb, bool fcb_ok, bool cut) {
    if (!fcb_ok || cut) {
        auto exact = l.by_host.find(comp);
        if (exact != l.by_host.end()) return &l.entries[exact->second];
        auto same = l.by_folded.find(folded(comp));
        if (same != l.by_folded.end() && !same->second.empty()) return &l.entries[same->second.front()];
    }
    if (!fcb_ok) return nullptr;
    auto at = l.by_fcb.find(fcb_key(fcb));
    return at == l.by_fcb.end() ? nullptr : &l.entries[at->second];
}

// Resolves a DOS path.  0, DOS_ERR_INVALID_DRIVE, or DOS_ERR_PATH_NOT_FOUND
// when a directory on the way does not exist or the path is malformed.
int resolve(const char* path, bool wildcards, Resolved& r) {
    if (!path) return DOS_ERR_PATH_NOT_FOUND;
    size_t len = strnlen(path, MAX_DOS_PATH);
    if (len >= MAX_DOS_PATH) return DOS_ERR_PATH_NOT_FOUND;
    const char* p = path;
    if (!parse_drive(p, r.drive)) return DOS_ERR_INVALID_DRIVE;
    const Drive& d = drives[r.drive];

    std::vector<std::string> comps;
    auto add = [&](const std::string& c) {
        if (c.empty() || c == ".") return true;
        if (c == "..") {
            if (!comps.empty()) comps.pop_back();
            return true;
        }
        if (comps.size() >= static_cast<size_t>(MAX_COMPONENTS)) return false;
        comps.push_back(c);
        return true;
    };
    auto add_all = [&](const char* s) {
        std::string c;
        for (; *s; ++s) {
            if (is_sep(*s)) {
                if (!add(c)) return false;
                c.clear();
            } else {
                c += *s;
            }
        }
        return add(c);
    };
    if (!is_sep(*p) && !add_all(d.cwd.c_str())) return DOS_ERR_PATH_NOT_FOUND;
    if (!add_all(p)) return DOS_ERR_PATH_NOT_FOUND;

    r.dir = d.root;
    r.dos_dir.clear();
    if (stat(d.root.c_str(), &r.dir_st) != 0) return DOS_ERR_PATH_NOT_FOUND;
    follow_root(d, r.dir_st);
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        FcbName fcb;
        bool cut;
        bool ok = dos_parse_name(comps[i].c_str(), comps[i].size(), false, fcb, &cut);
        const Listing* l = get_listing(r.dir, d.root, &r.dir_st);
        if (!l) return DOS_ERR_PATH_NOT_FOUND;
        const Entry* e = lookup(*l, comps[i], fcb, ok, cut);
        if (!e) return DOS_ERR_PATH_NOT_FOUND;
        std::string real;
        if (!confined_entry(r.dir, e->host, d.root, real, &r.dir_st) || !S_ISDIR(r.dir_st.st_mode))
            return DOS_ERR_PATH_NOT_FOUND;
        if (!r.dos_dir.empty()) r.dos_dir += '\\';
        r.dos_dir += e->dos;
        r.dir = real;
    }
    if (comps.empty()) return 0;

    r.has_last = true;
    r.last = comps.back();
    bool cut = false;
    r.last_valid = dos_parse_name(r.last.c_str(), r.last.size(), wildcards, r.last_fcb, &cut);
    const Listing* l = get_listing(r.dir, d.root, &r.dir_st);
    if (!l) return DOS_ERR_PATH_NOT_FOUND;
    bool wild = r.last_valid && std::memchr(r.last_fcb, '?', 11) != nullptr;
    if (wild) return 0;
    const Entry* e = lookup(*l, r.last, r.last_fcb, r.last_valid, cut);
    if (e) {
        if (confined_entry(r.dir, e->host, d.root, r.target, &r.target_st)) {
            r.found = true;
            r.host_name = e->host;
            std::memcpy(r.dos_name, e->dos, sizeof r.dos_name);
            // A long host name given in full is searched under its alias.
            bool c2;
            r.last_valid = dos_parse_name(e->dos, std::strlen(e->dos), false, r.last_fcb, &c2);
        }
    }
    return 0;
}

// Resolves a path that must name something that exists (or the root).
// 0, DOS_ERR_FILE_NOT_FOUND or DOS_ERR_PATH_NOT_FOUND.
int resolve_existing(const char* path, Resolved& r) {
    int rc = resolve(path, false, r);
    if (rc == DOS_ERR_INVALID_DRIVE) return DOS_ERR_PATH_NOT_FOUND;
    if (rc) return rc;
    if (r.has_last && !r.last_valid) return DOS_ERR_PATH_NOT_FOUND;
    if (r.has_last && !r.found) return DOS_ERR_FILE_NOT_FOUND;
    return 0;
}

std::string host_of(const Resolved& r) { return r.has_last ? join(r.dir, r.host_name) : r.dir; }

// The name a new file or directory gets on the host.
bool new_name(const Resolved& r, std::string& name) {
    if (!r.last_valid || std::memchr(r.last_fcb, '?', 11) || r.last_fcb[0] == '.') return false;
    for (char c : r.last_fcb)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    char text[13];
    dos_fcb_to_text(r.last_fcb, text);
    name = text;
    return true;
}

// ---- Attributes, dates and times ----------------------------------------------

// The stored bits from the attribute's text ("0x22"), or -1.
int parse_stored(char* buf, ssize_t n) {
    if (n <= 2) return -1;
    buf[n] = '\0';
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return -1;
    char* end = nullptr;
    long v = std::strtol(buf + 2, &end, 16);
    if (end == buf + 2 || v < 0 || v > 0xFF) return -1;
    return static_cast<int>(v) & STORED_BITS;
}

// The stored hidden, system and archive bits of a host path or an open
// file, or -1.
int stored_bits(const std::string& path) {
    char buf[32];
    return parse_stored(buf, getxattr(path.c_str(), ATTR_NAME, buf, sizeof buf - 1));
}
int stored_bits(int fd) {
    char buf[32];
    return parse_stored(buf, fgetxattr(fd, ATTR_NAME, buf, sizeof buf - 1));
}

// Stores the bits on a host path or an open file.  A file system without
// user attributes keeps only what the host has.
void store_bits(const std::string& path, uint8_t bits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", bits & STORED_BITS);
    (void)setxattr(path.c_str(), ATTR_NAME, buf, std::strlen(buf), 0);
}
void store_bits(int fd, uint8_t bits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", bits & STORED_BITS);
    (void)fsetxattr(fd, ATTR_NAME, buf, std::strlen(buf), 0);
}

uint8_t attributes_of(const std::string& path, const std::string& name, const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= DOS_ATTR_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= DOS_ATTR_READONLY;
    int stored = stored_bits(path);
    if (stored >= 0) {
        a |= static_cast<uint8_t>(stored);
    } else {
        if (!name.empty() && name[0] == '.') a |= DOS_ATTR_HIDDEN;
        if (!S_ISDIR(st.st_mode)) a |= DOS_ATTR_ARCHIVE;
    }
    return a;
}

void dos_datetime(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        time = (23 << 11) | (59 << 5) | 29;
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

time_t host_time(uint16_t time, uint16_t date) {
    struct tm tm{};
    tm.tm_year = ((date >> 9) & 0x7F) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    if (tm.tm_mon < 0) tm.tm_mon = 0;
    if (tm.tm_mday == 0) tm.tm_mday = 1;
    // The local time as mktime takes it, but from the zone read once
    // (mktime looks at the host's zone file again on every call): of the
    // offsets a day before and a day after, the one that fits, the earlier
    // moment where both do (a repeated hour), the offset before a skipped
    // hour.
    const time_t as_utc = timegm(&tm);
    auto offset_at = [](time_t t) {
        struct tm local;
        return localtime_r(&t, &local) ? local.tm_gmtoff : 0L;
    };
    const long before = offset_at(as_utc - 86400), after = offset_at(as_utc + 86400);
    const time_t with_before = as_utc - before, with_after = as_utc - after;
    const bool before_fits = offset_at(with_before) == before, after_fits = offset_at(with_after) == after;
    if (before_fits && after_fits) return std::min(with_before, with_after);
    return after_fits ? with_after : with_before;
}

// ---- Searches ----------------------------------------------------------------

// The search state kept in the record's first 21 bytes.
struct SearchState {
    uint8_t drive;       // 1 = A; 0 = no search
    FcbName pattern;
    uint8_t mask;
    uint32_t index;      // next entry, 24 bits
    uint32_t dir_id;
};

uint8_t state_check(const uint8_t* b) {
    uint8_t sum = 0x5A;
    for (int i = 0; i < 20; ++i) sum = static_cast<uint8_t>((sum << 1 | sum >> 7) ^ b[i]);
    return sum;
}

void save_state(FindRecord* rec, const SearchState& s) {
    uint8_t* b = rec->reserved;
    b[0] = s.drive;
    std::memcpy(b + 1, s.pattern, 11);
    b[12] = s.mask;
    b[13] = static_cast<uint8_t>(s.index);
    b[14] = static_cast<uint8_t>(s.index >> 8);
    b[15] = static_cast<uint8_t>(s.index >> 16);
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(s.dir_id >> (8 * i));
    b[20] = state_check(b);
}

bool load_state(const FindRecord* rec, SearchState& s) {
    const uint8_t* b = rec->reserved;
    if (b[20] != state_check(b) || b[0] == 0 || b[0] > DRIVES) return false;
    s.drive = b[0];
    std::memcpy(s.pattern, b + 1, 11);
    s.mask = b[12];
    s.index = b[13] | (b[14] << 8) | (static_cast<uint32_t>(b[15]) << 16);
    s.dir_id = 0;
    for (int i = 0; i < 4; ++i) s.dir_id |= static_cast<uint32_t>(b[16 + i]) << (8 * i);
    return true;
}

uint32_t search_dir_id(int drive, const std::string& path, bool root) {
    std::string key = std::string(1, static_cast<char>('A' + drive)) + path;
    auto known = search_ids.find(key);
    if (known != search_ids.end()) {
        search_dirs[known->second].used = ++search_clock;
        return known->second;
    }
    if (search_dirs.size() >= MAX_SEARCH_DIRS) {
        // Forget the eighth of the directories that searches used longest ago.
        std::vector<unsigned long long> ages;
        for (const auto& [id, sd] : search_dirs) ages.push_back(sd.used);
        auto cut = ages.begin() + static_cast<long>(ages.size() / 8);
        std::nth_element(ages.begin(), cut, ages.end());
        for (auto it = search_dirs.begin(); it != search_dirs.end();) {
            if (it->second.used <= *cut) {
                search_ids.erase(std::string(1, static_cast<char>('A' + it->second.drive)) + it->second.path);
                it = search_dirs.erase(it);
            } else {
                ++it;
            }
        }
    }
    while (next_search_id == 0 || search_dirs.count(next_search_id)) ++next_search_id;
    uint32_t id = next_search_id++;
    search_dirs[id] = SearchDir{drive, path, root, ++search_clock};
    search_ids[key] = id;
    return id;
}

const SearchDir* search_dir(uint32_t id) {
    auto it = search_dirs.find(id);
    if (it == search_dirs.end()) return nullptr;
    it->second.used = ++search_clock;
    return &it->second;
}

bool wanted(uint8_t attrib, uint8_t mask) {
    constexpr uint8_t special = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    return (attrib & special & ~mask) == 0;
}

void fill_record(FindRecord* rec, uint8_t attrib, const struct stat& st, const char* name) {
    rec->attrib = attrib;
    uint16_t time, date;
    dos_datetime(st.st_mtime, time, date);
    rec->wr_time = time;
    rec->wr_date = date;
    rec->size = S_ISDIR(st.st_mode) ? 0
                : st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu
                                            : static_cast<uint32_t>(st.st_size);
    std::memset(rec->name, 0, sizeof rec->name);
    std::snprintf(rec->name, sizeof rec->name, "%s", name);
}

// Continues a search from its state; 0 and a filled record, or 18.
int search_on(FindRecord* rec, SearchState& s) {
    const SearchDir* sd = search_dir(s.dir_id);
    int drive = s.drive - 1;
    if (!sd || sd->drive != drive || !drives[drive].mounted) return DOS_ERR_NO_MORE_FILES;
    const std::string root = drives[drive].root;
    const std::string dir = sd->path;
    const uint32_t dots = sd->root ? 0 : 2;
    const Listing* l = get_listing(dir, root);
    if (!l) return DOS_ERR_NO_MORE_FILES;
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(dots + l->entries.size(), 0xFFFFFF));
    while (s.index < end) {
        uint32_t i = s.index++;
        FcbName fcb;
        std::string host;
        const char* shown;
        char dot_name[3] = "..";
        const Entry* e = nullptr;
        if (i < dots) {
            std::memset(fcb, ' ', 11);
            std::memset(fcb, '.', i + 1);
            dot_name[i + 1] = '\0';
            if (!dos_fcb_match(s.pattern, fcb)) continue;
            host = i == 0 ? dir : join(dir, "..");
            shown = dot_name;
        } else {
            e = &l->entries[i - dots];
            if (e->gone || !dos_fcb_match(s.pattern, e->fcb)) continue;
            host = join(dir, e->host);
            shown = e->dos;
            std::string real;
            if (e->link && !confined_real(host, root, real)) continue;
        }
        struct stat st;
        if (stat(host.c_str(), &st) != 0) continue;
        // DOS holds files and directories only: a pipe, a device or a
        // socket is not shown.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t attrib = e ? attributes_of(host, e->host, st) : DOS_ATTR_DIRECTORY;
        if (!wanted(attrib, s.mask)) continue;
        save_state(rec, s);
        fill_record(rec, attrib, st, shown);
        return 0;
    }
    s.index = 0xFFFFFF;
    return DOS_ERR_NO_MORE_FILES;
}

// ---- Handles -------------------------------------------------------------------

OpenFile* file_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= MAX_OPEN || files[i].fd < 0) return nullptr;
    return &files[i];
}

int new_handle(int fd) {
    for (int i = 0; i < MAX_OPEN; ++i) {
        if (files[i].fd < 0) {
            files[i] = OpenFile{};
            files[i].fd = fd;
            return FIRST_HANDLE + i;
        }
    }
    return -1;
}

int drive_index(uint8_t drive) { return drive == 0 ? current_drive : drive - 1; }

bool mounted(int d) { return d >= 0 && d < DRIVES && drives[d].mounted; }

// ---- Files that take their name at the close ------------------------------------

std::set<std::pair<dev_t, ino_t>> swept_dirs;   // directories cleared of stale temporary files

// A directory change that no listing shows: listings that matched the
// directory before take its new stamp.
void end_hidden_change(OwnChange& c) {
    struct stat st;
    if (stat(c.dir.c_str(), &st) != 0) return;
    for (auto& [l, matched] : c.listings) {
        if (!matched || l->names_count == SIZE_MAX) continue;
        l->dev = st.st_dev;
        l->ino = st.st_ino;
        l->mtime = st.st_mtim;
        l->ctime = st.st_ctim;
        l->trusted = true;
    }
}

std::string this_host() {
    char name[64] = "";
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "host");
    for (char* c = name; *c; ++c)
        if (*c == '/' || *c == '-') *c = '_';
    return name;
}

// Deletes the temporary files that a receiver of this host left behind when
// it was killed in the directory open as `at`: their process no longer
// runs.  Once per directory a run.
void sweep_stale_temps(int at) {
    struct stat st;
    if (fstat(at, &st) != 0 || !swept_dirs.insert({st.st_dev, st.st_ino}).second) return;
    std::string mine = TEMP_PREFIX + this_host() + "-";
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (dirent* de = readdir(d)) {
        if (!is_temp_name(de->d_name) || std::strncmp(de->d_name, mine.c_str(), mine.size()) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(de->d_name + mine.size(), &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(de->d_name);
    }
    closedir(d);
    for (const std::string& name : stale) {
        struct stat ls;
        if (fstatat(at, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ls.st_mode))
            unlinkat(at, name.c_str(), 0);
    }
}

// Gives a temporary file of the directory open as `at` its name.  A name
// that was free when the file was opened is not taken from whatever
// appeared under it meanwhile.
bool rename_into_place(int at, const std::string& from, const std::string& to, bool replace) {
    if (replace) return renameat(at, from.c_str(), at, to.c_str()) == 0;
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace renaming.
    struct stat st;
    return fstatat(at, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
           renameat(at, from.c_str(), at, to.c_str()) == 0;
}

// Whether the temporary name in the directory open as `at` still names the
// file that was created under it.
bool still_ours(int at, const OpenFile& f) {
    struct stat there;
    return at >= 0 && fstatat(at, f.temp_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
           there.st_dev == f.dev && there.st_ino == f.ino;
}

// Closes a file that was to take its name at the close and deletes it,
// unless its temporary name now names something else.
void drop_pending(OpenFile& f) {
    if (f.fd >= 0) close(f.fd);
    if (mounted(f.drive)) {
        Fd at(open_drive_dir(drives[f.drive], f.dir));
        if (still_ours(at.fd, f)) {
            OwnChange change = begin_change(f.dir);
            if (unlinkat(at.fd, f.temp_name.c_str(), 0) == 0) end_hidden_change(change);
        }
    }
    f = OpenFile{};
}

}  // namespace

// ---- Drives ----------------------------------------------------------------------

int dos_mount(char letter, const char* host_dir) {
    char c = upper(letter);
    if (c < 'A' || c > 'Z' || !host_dir) return -1;
    char buf[PATH_MAX];
    struct stat st;
    if (!realpath(host_dir, buf) || stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    int fd = open(buf, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    Drive& d = drives[c - 'A'];
    if (d.root_fd >= 0) close(d.root_fd);
    d.mounted = true;
    d.root = buf;
    d.root_fd = fd;
    d.root_dev = st.st_dev;
    d.root_ino = st.st_ino;
    d.cwd.clear();
    return 0;
}

void dos_unmount_all() {
    // Files being written under a temporary name go first, while their
    // drive can still reach them.
    for (OpenFile& f : files) {
        if (f.pending) drop_pending(f);
        if (f.fd >= 0) close(f.fd);
        f = OpenFile{};
    }
    for (Drive& d : drives) {
        if (d.root_fd >= 0) close(d.root_fd);
        d = Drive{};
    }
    swept_dirs.clear();
    listings.clear();
    search_dirs.clear();
    search_ids.clear();
    current_drive = 2;
    dta = &default_dta;
}

void dos_force_component_walk(bool on) { walk_only = on; }

const char* dos_drive_host_dir(char letter) {
    char c = upper(letter);
    if (c < 'A' || c > 'Z' || !drives[c - 'A'].mounted) return nullptr;
    return drives[c - 'A'].root.c_str();
}

int dos_host_path(const char* dos_path, char* out, int out_size) {
    if (!out || out_size <= 0) return DOS_ERR_PATH_NOT_FOUND;
    out[0] = '\0';
    Resolved r;
    int rc = resolve(dos_path, false, r);
    if (rc) return rc;
    std::string host;
    if (!r.has_last || r.found) {
        host = host_of(r);
    } else {
        std::string name;
        if (!new_name(r, name)) return DOS_ERR_PATH_NOT_FOUND;
        host = join(r.dir, name);
    }
    if (host.size() >= static_cast<size_t>(out_size)) return DOS_ERR_PATH_NOT_FOUND;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return 0;
}

// ---- Current drive and directory ---------------------------------------------------

void dos_set_current_drive(uint8_t drive) {
    if (mounted(drive)) current_drive = drive;
}

uint8_t dos_get_current_drive() { return static_cast<uint8_t>(current_drive); }

int dos_getcwd(uint8_t drive, char out[64]) {
    out[0] = '\0';
    int d = drive_index(drive);
    if (!mounted(d)) return DOS_ERR_INVALID_DRIVE;
    std::snprintf(out, 64, "%s", drives[d].cwd.c_str());
    return 0;
}

int dos_chdir(const char* path) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return DOS_ERR_PATH_NOT_FOUND;
    std::string dos = r.dos_dir;
    if (r.has_last) {
        if (!S_ISDIR(r.target_st.st_mode)) return DOS_ERR_PATH_NOT_FOUND;
        if (!dos.empty()) dos += '\\';
        dos += r.dos_name;
    }
    if (dos.size() > MAX_CWD) return DOS_ERR_PATH_NOT_FOUND;
    drives[r.drive].cwd = dos;
    return 0;
}

int dos_mkdir(const char* path) {
    Resolved r;
    int rc = resolve(path, false, r);
    if (rc) return DOS_ERR_PATH_NOT_FOUND;
    if (!r.has_last || r.found) return DOS_ERR_ACCESS_DENIED;
    std::string name;
    if (!new_name(r, name)) return DOS_ERR_PATH_NOT_FOUND;
    size_t dos_len = (r.dos_dir.empty() ? 0 : r.dos_dir.size() + 1) + name.size();
    if (dos_len > MAX_CWD) return DOS_ERR_PATH_NOT_FOUND;
    Fd at(open_drive_dir(drives[r.drive], r.dir));
    if (!at.ok()) return DOS_ERR_PATH_NOT_FOUND;
    OwnChange change = begin_change(r.dir, &r.dir_st);
    if (mkdirat(at.fd, name.c_str(), 0777) != 0) return DOS_ERR_ACCESS_DENIED;
    end_change(change, name, DT_DIR, true);
    return 0;
}

int dos_rmdir(const char* path) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return DOS_ERR_PATH_NOT_FOUND;
    if (!r.has_last) return DOS_ERR_ACCESS_DENIED;
    Fd at(open_drive_dir(drives[r.drive], r.dir));
    struct stat st;
    if (!at.ok() || fstatat(at.fd, r.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return DOS_ERR_PATH_NOT_FOUND;
    std::string dos = r.dos_dir.empty() ? r.dos_name : r.dos_dir + "\\" + r.dos_name;
    if (dos == drives[r.drive].cwd) return DOS_ERR_CURRENT_DIRECTORY;
    OwnChange change = begin_change(r.dir);
    if (unlinkat(at.fd, r.host_name.c_str(), AT_REMOVEDIR) != 0) return DOS_ERR_ACCESS_DENIED;
    end_change(change, r.host_name, DT_DIR, false);
    return 0;
}

// ---- Free space ----------------------------------------------------------------------

uint16_t dos_get_free_space(uint8_t drive, uint16_t* free_clusters, uint16_t* bytes_per_sector,
                            uint16_t* total_clusters) {
    int d = drive_index(drive);
    struct statvfs vfs;
    if (!mounted(d) || statvfs(drives[d].root.c_str(), &vfs) != 0) return 0xFFFF;
    unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * unit;
    unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * unit;
    constexpr unsigned long long SECTOR = 512, LIMIT = 65535;
    unsigned long long spc = 1;
    while (spc < 64 && total / (SECTOR * spc) > LIMIT) spc *= 2;
    unsigned long long cluster = SECTOR * spc;
    if (free_clusters) *free_clusters = static_cast<uint16_t>(std::min(avail / cluster, LIMIT));
    if (total_clusters) *total_clusters = static_cast<uint16_t>(std::min(total / cluster, LIMIT));
    if (bytes_per_sector) *bytes_per_sector = static_cast<uint16_t>(SECTOR);
    return static_cast<uint16_t>(spc);
}

// ---- Searches ---------------------------------------------------------------------------

void dos_set_dta(FindRecord* record) { dta = record ? record : &default_dta; }

int dos_find_first(const char* spec, uint16_t attr_mask) {
    FindRecord* rec = dta;
    std::memset(rec->reserved, 0, sizeof rec->reserved);
    Resolved r;
    int rc = resolve(spec, true, r);
    if (rc) return DOS_ERR_PATH_NOT_FOUND;
    if (!r.has_last || !r.last_valid) return DOS_ERR_FILE_NOT_FOUND;
    // Volume labels are never reported: a search for them alone finds nothing.
    if ((attr_mask & 0xFF) == DOS_ATTR_VOLUME) return DOS_ERR_FILE_NOT_FOUND;
    SearchState s{};
    s.drive = static_cast<uint8_t>(r.drive + 1);
    std::memcpy(s.pattern, r.last_fcb, 11);
    s.mask = static_cast<uint8_t>(attr_mask);
    s.index = 0;
    bool at_root = r.dir == drives[r.drive].root;
    s.dir_id = search_dir_id(r.drive, r.dir, at_root);
    if (!std::memchr(s.pattern, '?', 11)) {
        // One name: start at its entry.
        if (!r.found) return DOS_ERR_FILE_NOT_FOUND;
        const Listing* l = get_listing(r.dir, drives[r.drive].root, &r.dir_st);
        if (!l) return DOS_ERR_FILE_NOT_FOUND;
        auto at = l->by_host.find(r.host_name);
        if (at == l->by_host.end()) return DOS_ERR_FILE_NOT_FOUND;
        s.index = at->second + (at_root ? 0 : 2);
    }
    rc = search_on(rec, s);
    return rc == DOS_ERR_NO_MORE_FILES ? DOS_ERR_FILE_NOT_FOUND : rc;
}

int dos_find_next() {
    FindRecord* rec = dta;
    SearchState s;
    if (!load_state(rec, s)) return DOS_ERR_NO_MORE_FILES;
    int rc = search_on(rec, s);
    if (rc) {
        s.index = 0xFFFFFF;
        save_state(rec, s);
    }
    return rc;
}

// ---- Attributes ---------------------------------------------------------------------------

int dos_get_attributes(const char* path, uint16_t* attributes) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return rc;
    uint8_t a = r.has_last ? attributes_of(r.target, r.host_name, r.target_st) : DOS_ATTR_DIRECTORY;
    if (attributes) *attributes = a;
    return 0;
}

int dos_set_attributes(const char* path, uint16_t attributes) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return rc;
    if (!r.has_last) return DOS_ERR_ACCESS_DENIED;
    const Drive& d = drives[r.drive];
    Fd entry(open_drive_entry(d, r.target, O_PATH));
    struct stat st;
    if (!entry.ok() || fstat(entry.fd, &st) != 0) return DOS_ERR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return DOS_ERR_ACCESS_DENIED;
    // The entry just opened, by the name of its descriptor, which leads to
    // it and nowhere else.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", entry.fd);
    mode_t perms = st.st_mode & 07777;
    // The stored bits need a writable file; the read-only bit comes last.
    if (!(perms & S_IWUSR) && chmod(self, perms | S_IWUSR) != 0) return DOS_ERR_ACCESS_DENIED;
    store_bits(self, static_cast<uint8_t>(attributes));
    mode_t wanted_perms = (attributes & DOS_ATTR_READONLY) ? (perms & ~S_IWUSR) : (perms | S_IWUSR);
    if (chmod(self, wanted_perms) != 0) return DOS_ERR_ACCESS_DENIED;
    return 0;
}

int dos_delete(const char* path) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return rc;
    if (!r.has_last) return DOS_ERR_ACCESS_DENIED;
    // A link inside the drive is judged by what it leads to, and removed
    // itself.
    const Drive& d = drives[r.drive];
    const std::string& target = r.target;
    if (S_ISDIR(r.target_st.st_mode) || !(r.target_st.st_mode & S_IWUSR)) return DOS_ERR_ACCESS_DENIED;
    Fd at(open_drive_dir(d, r.dir));
    if (!at.ok()) return DOS_ERR_FILE_NOT_FOUND;
    OwnChange change = begin_change(r.dir, &r.dir_st);
    if (unlinkat(at.fd, r.host_name.c_str(), 0) != 0) return DOS_ERR_ACCESS_DENIED;
    end_change(change, r.host_name, target == join(r.dir, r.host_name) ? DT_REG : DT_LNK, false);
    return 0;
}

int dos_rename(const char* from, const char* to) {
    Resolved a, b;
    int rc = resolve_existing(from, a);
    if (rc) return rc;
    if (!a.has_last) return DOS_ERR_ACCESS_DENIED;
    rc = resolve(to, false, b);
    if (rc) return DOS_ERR_PATH_NOT_FOUND;
    if (b.drive != a.drive) return DOS_ERR_NOT_SAME_DEVICE;
    if (!b.has_last || b.found) return DOS_ERR_ACCESS_DENIED;
    std::string name;
    if (!new_name(b, name)) return DOS_ERR_PATH_NOT_FOUND;
    const Drive& d = drives[a.drive];
    Fd at(open_drive_dir(d, a.dir));
    struct stat st;
    if (!at.ok() || fstatat(at.fd, a.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DOS_ERR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode)) return DOS_ERR_ACCESS_DENIED;
    OwnChange from_change = begin_change(a.dir, &a.dir_st);
    OwnChange to_change = begin_change(b.dir);
    if (drive_rename(d, a.dir, a.host_name, b.dir, name, true) != 0) return DOS_ERR_ACCESS_DENIED;
    end_change(from_change, a.host_name, DT_REG, false);
    if (a.dir == b.dir) to_change = begin_change(b.dir);
    end_change(to_change, name, DT_REG, true);
    return 0;
}

// ---- File input and output -------------------------------------------------------------

int dos_open(const char* path, int mode) {
    if (mode != DOS_OPEN_READ && mode != DOS_OPEN_WRITE) return -DOS_ERR_ACCESS_DENIED;
    Resolved r;
    int rc = resolve(path, false, r);
    if (rc) return -DOS_ERR_PATH_NOT_FOUND;
    if (!r.has_last) return -DOS_ERR_ACCESS_DENIED;
    if (!r.last_valid) return -DOS_ERR_PATH_NOT_FOUND;
    bool free_slot = false;
    for (const OpenFile& f : files) free_slot = free_slot || f.fd < 0;
    if (!free_slot) return -DOS_ERR_TOO_MANY_OPEN;

    const Drive& d = drives[r.drive];
    int fd;
    if (r.found) {
        // Only a regular file is opened: a directory, a pipe, a device or
        // a socket cannot be, as under DOS.
        const struct stat& seen = r.target_st;
        if (!S_ISREG(seen.st_mode)) return -DOS_ERR_ACCESS_DENIED;
        if (mode == DOS_OPEN_WRITE && !(seen.st_mode & S_IWUSR)) return -DOS_ERR_ACCESS_DENIED;
        // Without waiting, should the entry have become a pipe since it
        // was looked at (on a regular file the flag changes nothing).
        int flags = (mode == DOS_OPEN_READ ? O_RDONLY : O_WRONLY | O_TRUNC) | O_NONBLOCK | O_NOCTTY;
        fd = open_drive_entry(d, r.target, flags);
        if (fd < 0) return errno == ENOENT ? -DOS_ERR_FILE_NOT_FOUND : -DOS_ERR_ACCESS_DENIED;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -DOS_ERR_ACCESS_DENIED;
        }
        if (mode == DOS_OPEN_WRITE) {
            int stored = stored_bits(fd);
            if (stored >= 0 && !(stored & DOS_ATTR_ARCHIVE)) store_bits(fd, static_cast<uint8_t>(stored | DOS_ATTR_ARCHIVE));
        }
    } else {
        if (mode == DOS_OPEN_READ) return -DOS_ERR_FILE_NOT_FOUND;
        std::string name;
        if (!new_name(r, name)) return -DOS_ERR_PATH_NOT_FOUND;
        OwnChange change = begin_change(r.dir, &r.dir_st);
        fd = drive_openat(d, r.dir, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return errno == ENOENT || errno == EXDEV || errno == ELOOP ? -DOS_ERR_PATH_NOT_FOUND
                                                                               : -DOS_ERR_ACCESS_DENIED;
        end_change(change, name, DT_REG, true);
        // A new file is archive without a stored attribute.
    }
    int handle = new_handle(fd);
    if (handle < 0) close(fd);
    return handle < 0 ? -DOS_ERR_TOO_MANY_OPEN : handle;
}

int dos_read(int handle, void* buffer, uint16_t n) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    // Only regular files are open: one read gives all that is asked for,
    // or what is left before the end of the file.
    ssize_t got;
    do {
        got = read(f->fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -DOS_ERR_ACCESS_DENIED : static_cast<int>(got);
}

int dos_write(int handle, const void* buffer, uint16_t n) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    size_t done = 0;
    while (done < n) {
        ssize_t put = write(f->fd, static_cast<const char*>(buffer) + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == ENOSPC) break;   // a full disk: what fitted
        if (put < 0) return done ? static_cast<int>(done) : -DOS_ERR_ACCESS_DENIED;
        if (put == 0) break;
        done += static_cast<size_t>(put);
    }
    return static_cast<int>(done);
}

int dos_close(int handle) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    if (f->pending) {
        drop_pending(*f);
        return 0;
    }
    int rc = 0;
    if (f->stamp) {
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = host_time(f->time, f->date);
        t[0].tv_nsec = t[1].tv_nsec = 0;
        if (futimens(f->fd, t) != 0) rc = -DOS_ERR_ACCESS_DENIED;
    }
    if (close(f->fd) != 0 && rc == 0) rc = -DOS_ERR_ACCESS_DENIED;
    *f = OpenFile{};
    return rc;
}

int dos_get_file_datetime(int handle, uint16_t* time, uint16_t* date) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    uint16_t t, d;
    if (f->stamp) {
        t = f->time;
        d = f->date;
    } else {
        struct stat st;
        if (fstat(f->fd, &st) != 0) return -DOS_ERR_ACCESS_DENIED;
        dos_datetime(st.st_mtime, t, d);
    }
    if (time) *time = t;
    if (date) *date = d;
    return 0;
}

int dos_set_file_datetime(int handle, uint16_t time, uint16_t date) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    f->stamp = true;
    f->time = time;
    f->date = date;
    return 0;
}

// ---- Files that take their name at the close ----------------------------------------------

int dos_open_new(const char* path) {
    Resolved r;
    int rc = resolve(path, false, r);
    if (rc) return -DOS_ERR_PATH_NOT_FOUND;
    if (!r.has_last) return -DOS_ERR_ACCESS_DENIED;
    if (!r.last_valid) return -DOS_ERR_PATH_NOT_FOUND;
    bool free_slot = false;
    for (const OpenFile& f : files) free_slot = free_slot || f.fd < 0;
    if (!free_slot) return -DOS_ERR_TOO_MANY_OPEN;

    const Drive& d = drives[r.drive];
    std::string dir = r.dir, name;
    struct stat old{};
    int stored = -1;
    bool existed = r.found;
    if (existed) {
        // The file keeps its place: through a link that stays in the drive,
        // the file the link leads to is the one replaced.  Only a regular
        // file is replaced.
        Fd entry(open_drive_entry(d, r.target, O_PATH));
        if (!entry.ok() || fstat(entry.fd, &old) != 0) return -DOS_ERR_FILE_NOT_FOUND;
        if (!S_ISREG(old.st_mode) || !(old.st_mode & S_IWUSR)) return -DOS_ERR_ACCESS_DENIED;
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", entry.fd);
        stored = stored_bits(self);
        size_t slash = r.target.rfind('/');
        dir = slash == 0 ? "/" : r.target.substr(0, slash);
        name = r.target.substr(slash + 1);
    } else if (!new_name(r, name)) {
        return -DOS_ERR_PATH_NOT_FOUND;
    }
    Fd at(open_drive_dir(d, dir));
    if (!at.ok()) return -DOS_ERR_PATH_NOT_FOUND;
    struct stat st;
    if (existed) {
        // Still the file looked at, under its name in that directory.
        if (fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != old.st_dev || st.st_ino != old.st_ino)
            return -DOS_ERR_ACCESS_DENIED;
    } else if (fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A host entry that DOS does not see (a link out of the drive) is
        // not replaced.
        return -DOS_ERR_ACCESS_DENIED;
    }
    sweep_stale_temps(at.fd);

    static unsigned serial = 0;
    std::string temp = TEMP_PREFIX + this_host() + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(++serial) + TEMP_SUFFIX;
    OwnChange change = begin_change(dir);
    int fd = openat(at.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -DOS_ERR_ACCESS_DENIED;
    end_hidden_change(change);
    struct stat mine;
    if (fstat(fd, &mine) != 0) {
        close(fd);
        unlinkat(at.fd, temp.c_str(), 0);
        return -DOS_ERR_ACCESS_DENIED;
    }
    if (existed) {
        // What the old file had, as a file emptied for writing keeps it.
        (void)fchmod(fd, old.st_mode & 07777);
        if (stored >= 0) store_bits(fd, static_cast<uint8_t>(stored | DOS_ATTR_ARCHIVE));
    } else {
        store_bits(fd, DOS_ATTR_ARCHIVE);
    }
    int handle = new_handle(fd);
    if (handle < 0) {
        close(fd);
        unlinkat(at.fd, temp.c_str(), 0);
        return -DOS_ERR_TOO_MANY_OPEN;
    }
    OpenFile& f = files[handle - FIRST_HANDLE];
    f.pending = true;
    f.drive = r.drive;
    f.dir = dir;
    f.temp_name = temp;
    f.final_name = name;
    f.dev = mine.st_dev;
    f.ino = mine.st_ino;
    f.final_existed = existed;
    return handle;
}

int dos_commit(int handle) {
    OpenFile* f = file_of(handle);
    if (!f) return -DOS_ERR_INVALID_HANDLE;
    if (!f->pending) return dos_close(handle);
    int rc = 0;
    if (f->stamp) {
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = host_time(f->time, f->date);
        t[0].tv_nsec = t[1].tv_nsec = 0;
        if (futimens(f->fd, t) != 0) rc = -DOS_ERR_ACCESS_DENIED;
    }
    if (close(f->fd) != 0) rc = -DOS_ERR_ACCESS_DENIED;
    f->fd = -1;
    // The file written must still be the one under the temporary name, in
    // the drive: removed or exchanged meanwhile, it cannot take the name.
    Fd at(mounted(f->drive) ? open_drive_dir(drives[f->drive], f->dir) : -1);
    if (!still_ours(at.fd, *f)) {
        *f = OpenFile{};
        return -DOS_ERR_ACCESS_DENIED;
    }
    if (rc != 0) {
        drop_pending(*f);
        return rc;
    }
    OwnChange change = begin_change(f->dir);
    if (!rename_into_place(at.fd, f->temp_name, f->final_name, f->final_existed)) {
        drop_pending(*f);
        return -DOS_ERR_ACCESS_DENIED;
    }
    if (f->final_existed)
        end_hidden_change(change);
    else
        end_change(change, f->final_name, DT_REG, true);
    *f = OpenFile{};
    return 0;
}
