// The directory searches of DOS functions 4Eh and 4Fh.
//
// A search's state lives in the caller's record: the drive, the pattern,
// the attribute mask, the place of the next entry in the directory's
// listing (24 bits) and the number of the directory in a table of its
// own, with a check byte.  A record that was copied, kept or never filled
// goes on where its state says, or reports no more files.
#include "platform/dos/dos_search.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_cache.h"
#include "platform/dos/dos_drives.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_paths.h"

namespace dosfs {

namespace {

constexpr size_t MAX_SEARCH_DIRS = 65536;
// The places of "." and "..", before the entries of a directory other than
// the root.
constexpr uint32_t DOT_PLACES = 2;
// The largest size a record shows: a bigger host file shows this one.
constexpr uint32_t LARGEST_SIZE = 0xFFFFFFFFu;

// A directory that searches run in, named in a search record by its id.
struct SearchDir {
    int drive;
    std::string path;
    bool root;
    UseCount used;
};

FindRecord default_dta;
FindRecord* dta = &default_dta;
std::unordered_map<uint32_t, SearchDir> search_dirs;
std::unordered_map<std::string, uint32_t> search_ids;   // drive letter and path -> id
uint32_t next_search_id = 1;
UseCount search_clock = 0;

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
    std::memcpy(b + 1, s.pattern, FCB_NAME_SIZE);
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
    std::memcpy(s.pattern, b + 1, FCB_NAME_SIZE);
    s.mask = b[12];
    s.index = b[13] | (b[14] << 8) | (static_cast<uint32_t>(b[15]) << 16);
    s.dir_id = 0;
    for (int i = 0; i < 4; ++i) s.dir_id |= static_cast<uint32_t>(b[16 + i]) << (8 * i);
    return true;
}

std::string search_key(int drive, const std::string& path) { return std::string(1, dos_drive_letter(drive)) + path; }

uint32_t search_dir_id(int drive, const std::string& path, bool root) {
    std::string key = search_key(drive, path);
    auto known = search_ids.find(key);
    if (known != search_ids.end()) {
        search_dirs[known->second].used = ++search_clock;
        return known->second;
    }
    // Full: the eighth of the directories that searches used longest ago goes.
    if (search_dirs.size() >= MAX_SEARCH_DIRS)
        forget_least_used(search_dirs, 8, [](const SearchDir& sd) { return sd.used; },
                          [](uint32_t, const SearchDir& sd) { search_ids.erase(search_key(sd.drive, sd.path)); });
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
    rec->size = S_ISDIR(st.st_mode)          ? 0
                : st.st_size > LARGEST_SIZE ? LARGEST_SIZE
                                            : static_cast<uint32_t>(st.st_size);
    std::memset(rec->name, 0, sizeof rec->name);
    std::snprintf(rec->name, sizeof rec->name, "%s", name);
}

int search_on(FindRecord* rec, SearchState& s) {
    const SearchDir* sd = search_dir(s.dir_id);
    int drive = s.drive - 1;
    if (!sd || sd->drive != drive || !drives[drive].mounted) return DOS_ERR_NO_MORE_FILES;
    const std::string root = drives[drive].root;
    const std::string dir = sd->path;
    const uint32_t dots = sd->root ? 0 : DOT_PLACES;
    const Listing* l = get_listing(dir, root);
    if (!l) return DOS_ERR_NO_MORE_FILES;
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(dots + l->entries.size(), SEARCH_FINISHED));
    while (s.index < end) {
        uint32_t i = s.index++;
        FcbName fcb;
        std::string host;
        const char* shown;
        char dot_name[3] = "..";
        const Entry* e = nullptr;
        if (i < dots) {
            std::memset(fcb, ' ', FCB_NAME_SIZE);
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
        if (sys.stat(host.c_str(), &st) != 0) continue;
        // DOS holds files and directories only: a pipe, a device or a
        // socket is not shown.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        uint8_t attrib = e ? attributes_of(host, e->host, st) : DOS_ATTR_DIRECTORY;
        if (!wanted(attrib, s.mask)) continue;
        save_state(rec, s);
        fill_record(rec, attrib, st, shown);
        return 0;
    }
    s.index = SEARCH_FINISHED;
    return DOS_ERR_NO_MORE_FILES;
}

}  // namespace

void forget_searches() {
    search_dirs.clear();
    search_ids.clear();
    dta = &default_dta;
}

}  // namespace dosfs

using namespace dosfs;

void dos_set_dta(FindRecord* record) { dta = record ? record : &default_dta; }

DosResult dos_find_first(const char* spec, uint16_t attr_mask) {
    FindRecord* rec = dta;
    std::memset(rec->reserved, 0, sizeof rec->reserved);
    Resolved r;
    int rc = resolve(spec, true, r);
    if (rc) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    if (!r.has_last || !r.last_valid) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
    // Volume labels are never reported: a search for them alone finds nothing.
    if ((attr_mask & 0xFF) == DOS_ATTR_VOLUME) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
    SearchState s{};
    s.drive = static_cast<uint8_t>(r.drive + 1);
    std::memcpy(s.pattern, r.last_fcb, FCB_NAME_SIZE);
    s.mask = static_cast<uint8_t>(attr_mask);
    s.index = 0;
    bool at_root = r.dir == drives[r.drive].root;
    s.dir_id = search_dir_id(r.drive, r.dir, at_root);
    if (!std::memchr(s.pattern, '?', FCB_NAME_SIZE)) {
        // One name: start at its entry.
        if (!r.found) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
        const Listing* l = get_listing(r.dir, drives[r.drive].root, &r.dir_st);
        if (!l) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
        auto at = l->by_host.find(r.host_name);
        if (at == l->by_host.end()) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
        s.index = at->second + (at_root ? 0 : DOT_PLACES);
    }
    rc = search_on(rec, s);
    return rc == 0 ? succeeded() : rule_failure(rc == DOS_ERR_NO_MORE_FILES ? DOS_ERR_FILE_NOT_FOUND : rc);
}

DosResult dos_find_next() {
    FindRecord* rec = dta;
    SearchState s;
    if (!load_state(rec, s)) return rule_failure(DOS_ERR_NO_MORE_FILES);
    int rc = search_on(rec, s);
    if (rc) {
        s.index = SEARCH_FINISHED;
        save_state(rec, s);
        return rule_failure(rc);
    }
    return succeeded();
}


namespace {
// Why a host entry (lstat as ls) is no file or directory that DOS shows,
// or nullptr for one that it shows.
const char* unshown_reason(const std::string& path, const struct stat& ls, const std::string& root) {
    struct stat st;
    if (S_ISLNK(ls.st_mode)) {
        std::string real;
        if (sys.stat(path.c_str(), &st) != 0) return "a link that leads nowhere";
        if (!confined_real(path, root, real)) return "a link that leads out of the drive";
    } else {
        st = ls;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "neither a file nor a directory";
}
}  // namespace

DosResult dos_unshown_entries(const char* spec, void (*each)(const char* name, const char* reason, void* context),
                              void* context) {
    Resolved r;
    r.names_only = true;
    errno = 0;
    if (resolve(spec, true, r)) return lookup_failure(DOS_ERR_PATH_NOT_FOUND);
    const Drive& d = drives[r.drive];
    int fd = open_drive_listing(d, r.dir);
    if (fd < 0) return host_failure(DOS_ERR_ACCESS_DENIED, "opening of the directory");
    DIR* dir = sys.fdopendir(fd);
    if (!dir) {
        const DosResult failed = host_failure(DOS_ERR_ACCESS_DENIED, "reading of the directory");
        sys.close(fd);
        return failed;
    }
    std::vector<std::pair<std::string, const char*>> unshown;
    while (dirent* de = sys.readdir(dir)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0 || is_temp_name(de->d_name))
            continue;
        if (de->d_type == DT_REG || de->d_type == DT_DIR) continue;
        const std::string path = join(r.dir, de->d_name);
        struct stat ls;
        if (sys.lstat(path.c_str(), &ls) != 0) continue;
        if (const char* why = unshown_reason(path, ls, d.root)) unshown.emplace_back(de->d_name, why);
    }
    sys.closedir(dir);
    // In name order, as a listing is read.
    std::sort(unshown.begin(), unshown.end());
    for (const auto& [name, why] : unshown) each(name.c_str(), why, context);
    return succeeded();
}

DosResult dos_identity(const char* path, uint64_t* device, uint64_t* inode) {
    Resolved r;
    std::string host;
    const size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '\\' || path[length - 1] == ':') {
        // A directory named by its place ("", "C:", "SUB\"): what holds its entries.
        r.names_only = true;
        if (resolve((std::string(path) + "*.*").c_str(), true, r)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
        host = r.dir;
    } else {
        if (int rc = resolve_existing(path, r)) return rule_failure(rc);
        host = host_of(r);
    }
    struct stat st;
    if (sys.stat(host.c_str(), &st) != 0) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
    *device = static_cast<uint64_t>(st.st_dev);
    *inode = static_cast<uint64_t>(st.st_ino);
    return succeeded();
}
