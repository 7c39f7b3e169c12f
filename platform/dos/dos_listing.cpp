// The listings of host directories as DOS sees them.
//
// A listing stands while the directory's identity and time stamps are
// those it was read with, once those stamps are old enough that no change
// can hide behind them; before that, and after any change of the stamps,
// the directory's names are counted and summed again, and only different
// names make it read again.  A name keeps its place and its alias across
// new reads, as under DOS.
#include "platform/dos/dos_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <unistd.h>

#include "platform/dos/dos_drives.h"
#include "platform/dos/dos_test_hooks.h"

namespace dosfs {

namespace {

constexpr size_t MAX_LISTINGS = 512;
// A listing read while its directory's stamps are younger than this may
// miss a change made within the same stamp: fractions of a second where
// the file system keeps them, else two seconds.
constexpr long long RECENT_FINE_NS = 50000000LL;
constexpr long long RECENT_COARSE_NS = 2000000000LL;
// The place a name has in no listing yet: after every known place.
constexpr uint32_t NEW_PLACE = UINT32_MAX;

std::unordered_map<std::string, std::unique_ptr<Listing>> listings;   // by root and path
UseCount listing_clock = 0;
long long clock_ahead_ns = 0;   // set by tests: time that has passed without waiting

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fcb_key(const FcbName fcb) { return std::string(fcb, FCB_NAME_SIZE); }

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
        if (!dos_parse_name(e.dos, std::strlen(e.dos), false, e.fcb, &cut)) std::memset(e.fcb, ' ', FCB_NAME_SIZE);
    }
}

// A name and its type as the directory lists it (d_type): a directory
// exchanged for a link under the same name changes the sum.
uint64_t name_hash(const char* name, unsigned char type) {
    uint64_t h = 1469598103934665603ULL ^ type;
    for (; *name; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 1099511628211ULL;
    return h * 0x9E3779B97F4A7C15ULL | 1;
}

// Opens a directory below a drive's root for reading its names.
DIR* open_listing(const std::string& path, const std::string& root) {
    const Drive* d = drive_of_root(root);
    if (!d) return nullptr;
    ++path_lookups;
    int fd = open_drive_listing(*d, path);
    if (fd < 0) return nullptr;
    DIR* dir = sys.fdopendir(fd);
    if (!dir) sys.close(fd);
    return dir;
}

// The names a directory holds, as a count and a sum of their hashes.
bool scan_names(const std::string& path, const std::string& root, uint64_t& hash, size_t& count) {
    DIR* d = open_listing(path, root);
    if (!d) return false;
    hash = 0;
    count = 0;
    while (dirent* de = sys.readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        if (is_temp_name(de->d_name)) continue;
        hash += name_hash(de->d_name, de->d_type);
        ++count;
    }
    sys.closedir(d);
    return true;
}

// The listing takes the directory's identity and stamps; trusted, when
// those stamps are older than the recent window.
void stamp_listing(Listing& l, const struct stat& st) {
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    l.ctime = st.st_ctim;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long window = (st.st_mtim.tv_nsec || st.st_ctim.tv_nsec) ? RECENT_FINE_NS : RECENT_COARSE_NS;
    auto age = [&](const timespec& t) {
        return (now.tv_sec - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec) + clock_ahead_ns;
    };
    l.trusted = age(st.st_mtim) > window && age(st.st_ctim) > window;
}

// After a change of our own that the listing followed: it takes the
// directory's new identity and stamps, and stays trusted.
void take_stamp(Listing& l, const struct stat& st) {
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    l.ctime = st.st_ctim;
    l.trusted = true;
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
    while (dirent* de = sys.readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == ".." || is_temp_name(de->d_name)) continue;
        l.names_hash += name_hash(de->d_name, de->d_type);
        ++l.names_count;
        bool link = false;
        if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
            struct stat ls;
            std::string full = join(l.path, name);
            if (sys.lstat(full.c_str(), &ls) != 0) continue;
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
    sys.closedir(d);
    // The names seen before keep their places; the new ones follow.
    std::sort(found.begin(), found.end(), [&](const Entry& a, const Entry& b) {
        auto pa = l.by_host.find(a.host), pb = l.by_host.find(b.host);
        uint32_t ka = pa == l.by_host.end() ? NEW_PLACE : pa->second;
        uint32_t kb = pb == l.by_host.end() ? NEW_PLACE : pb->second;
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

bool add_entry(Listing& l, const std::string& name, unsigned char type) {
    char plain[13];
    if (!dos_plain_name(name, plain) || l.by_host.count(name) || l.entries.size() >= LISTING_PLACES) return false;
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

}  // namespace

bool is_temp_name(const char* name) {
    size_t n = std::strlen(name);
    size_t p = sizeof TEMP_PREFIX - 1, q = sizeof TEMP_SUFFIX - 1;
    if (n <= p + q || std::strncmp(name, TEMP_PREFIX, p) != 0 || std::strcmp(name + n - q, TEMP_SUFFIX) != 0)
        return false;
    // Between them: the host's name (no "-" in it), "-", the process id,
    // "-", the serial number.  A user's own ".kopel-notes.part" is not one.
    const char* at = name + p;
    const char* end = name + n - q;
    const char* dash = static_cast<const char*>(std::memchr(at, '-', static_cast<size_t>(end - at)));
    if (!dash || dash == at) return false;
    at = dash + 1;
    for (int number = 0; number < 2; ++number) {
        const char* digits = at;
        while (at < end && *at >= '0' && *at <= '9') ++at;
        if (at == digits) return false;
        if (number == 0) {
            if (at == end || *at != '-') return false;
            ++at;
        }
    }
    return at == end;
}

const Listing* get_listing(const std::string& path, const std::string& root, const struct stat* known) {
    struct stat st;
    if (known) st = *known;
    else if (++path_lookups, sys.stat(path.c_str(), &st) != 0) return nullptr;
    if (!S_ISDIR(st.st_mode)) return nullptr;
    std::string key = listing_key(root, path);
    auto found = listings.find(key);
    Listing* l = found == listings.end() ? nullptr : found->second.get();
    if (!l) {
        // Full: the quarter of the listings used longest ago goes.
        if (listings.size() >= MAX_LISTINGS)
            forget_least_used(listings, 4, [](const std::unique_ptr<Listing>& v) { return v->used; },
                              [](const std::string&, const std::unique_ptr<Listing>&) {});
        auto fresh = std::make_unique<Listing>();
        l = fresh.get();
        l->path = path;
        l->root = root;
        listings[key] = std::move(fresh);
    }
    l->used = ++listing_clock;
    if (l->trusted && same_signature(*l, st)) return l;
    // Same names as before: the listing stands.
    uint64_t hash;
    size_t count;
    if (l->names_count != NOT_LISTED && l->dev == st.st_dev && l->ino == st.st_ino &&
        scan_names(path, root, hash, count) && hash == l->names_hash && count == l->names_count) {
        stamp_listing(*l, st);
        return l;
    }
    if (!read_listing(*l, root, st)) return nullptr;
    return l;
}

const Entry* find_entry(const Listing& l, const std::string& comp, const FcbName fcb, bool fcb_ok, bool cut) {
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

void forget_listings() {
    listings.clear();
    clock_ahead_ns = 0;
}

OwnChange begin_change(const std::string& dir, const struct stat* known) {
    OwnChange c{dir, {}};
    struct stat st;
    if (known) st = *known;
    bool have = known || sys.stat(dir.c_str(), &st) == 0;
    for (Listing* l : listings_of(dir))
        c.listings.push_back({l, have && l->names_count != NOT_LISTED && same_signature(*l, st)});
    return c;
}

void end_change(OwnChange& c, const std::string& name, unsigned char type, bool added) {
    struct stat st;
    bool have = sys.stat(c.dir.c_str(), &st) == 0;
    for (auto& [l, matched] : c.listings) {
        if (l->names_count == NOT_LISTED) continue;
        if (!(added ? add_entry(*l, name, type) : remove_entry(*l, name, type))) {
            l->names_count = NOT_LISTED;
            continue;
        }
        if (matched && have) take_stamp(*l, st);
    }
}

void end_hidden_change(OwnChange& c) {
    struct stat st;
    if (sys.stat(c.dir.c_str(), &st) != 0) return;
    for (auto& [l, matched] : c.listings)
        if (matched && l->names_count != NOT_LISTED) take_stamp(*l, st);
}

}  // namespace dosfs

void dos_clock_advance(unsigned ms) { dosfs::clock_ahead_ns += static_cast<long long>(ms) * 1000000LL; }
