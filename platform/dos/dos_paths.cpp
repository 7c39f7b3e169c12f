// DOS paths resolved to host entries, and host paths back to DOS paths.
//
// Every DOS path is resolved one component at a time against the host
// listing of each directory: a component matches an entry whose DOS name
// has the same 11-character form.  Each step is resolved through the
// host's real path and must stay under the drive's root, so neither "..",
// an alias nor a symbolic link leads outside the drive.
#include "platform/dos/dos_paths.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_drives.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_listing.h"

namespace dosfs {

namespace {

constexpr size_t MAX_DOS_PATH = 128;    // a DOS path call takes at most 127 characters
constexpr int MAX_COMPONENTS = 32;

bool is_sep(char c) { return c == '\\' || c == '/'; }

// On: a last component matches no entry that DOS shows under an alias.
bool exact_names = false;

// True when the entry is shown under a name other than its own upper-cased
// (a long name's alias, or the alias of a name that differs from another
// only in case).
bool shown_under_alias(const Entry& e) {
    char plain[13];
    return !(dos_plain_name(e.host, plain) && std::strcmp(plain, e.dos) == 0);
}

// True when two names are the same but for the case of ASCII letters.
bool same_but_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

bool parse_drive(const char*& p, int& drive) {
    if (p[0] != '\0' && p[1] == ':') {
        drive = dos_drive_number(p[0]);
        if (drive < 0) return false;
        p += 2;
    } else {
        drive = current_drive;
    }
    return mounted(drive);
}

}  // namespace

namespace {

int resolve_steps(const char* path, bool wildcards, Resolved& r) {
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
    // A root moved away, or a directory above it swapped for a link, is
    // not followed: the drive is the directory mounted.
    if (!root_in_place(d, &r.dir_st)) return DOS_ERR_PATH_NOT_FOUND;
    for (size_t i = 0; i + 1 < comps.size(); ++i) {
        FcbName fcb;
        bool cut;
        bool ok = dos_parse_name(comps[i].c_str(), comps[i].size(), false, fcb, &cut);
        const Listing* l = get_listing(r.dir, d.root, &r.dir_st);
        if (!l) return DOS_ERR_PATH_NOT_FOUND;
        const Entry* e = find_entry(*l, comps[i], fcb, ok, cut);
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
    bool wild = r.last_valid && std::memchr(r.last_fcb, '?', FCB_NAME_SIZE) != nullptr;
    if (wild) return 0;
    const Entry* e = find_entry(*l, r.last, r.last_fcb, r.last_valid, cut);
    // Under exact names an alias names nothing: what is made under it is
    // made beside the long-named entry, which then takes another alias.
    if (e && exact_names && shown_under_alias(*e) && !same_but_case(e->host, r.last)) e = nullptr;
    if (e) {
        // An entry that the listing knows as no link is the joined path.
        const bool plain = r.names_only && !e->link;
        if (plain) r.target = join(r.dir, e->host);
        if (plain || confined_entry(r.dir, e->host, d.root, r.target, &r.target_st)) {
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

}  // namespace

int resolve(const char* path, bool wildcards, Resolved& r) {
    const unsigned long lookups = path_lookups;
    int rc = resolve_steps(path, wildcards, r);
    // Steps that went by the root's path (the root's own listing known and
    // unchanged needs none) count only if it still named the drive's root
    // when they were done.
    if (rc == 0 && path_lookups != lookups && !root_in_place(drives[r.drive])) return DOS_ERR_PATH_NOT_FOUND;
    return rc;
}

int resolve_existing(const char* path, Resolved& r) {
    int rc = resolve(path, false, r);
    if (rc == DOS_ERR_INVALID_DRIVE) return DOS_ERR_PATH_NOT_FOUND;
    if (rc) return rc;
    if (r.has_last && !r.last_valid) return DOS_ERR_PATH_NOT_FOUND;
    if (r.has_last && !r.found) return DOS_ERR_FILE_NOT_FOUND;
    return 0;
}

std::string host_of(const Resolved& r) { return r.has_last ? join(r.dir, r.host_name) : r.dir; }

bool new_name(const Resolved& r, std::string& name) {
    if (!r.last_valid || std::memchr(r.last_fcb, '?', FCB_NAME_SIZE) || r.last_fcb[0] == '.') return false;
    for (char c : r.last_fcb)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    char text[13];
    dos_fcb_to_text(r.last_fcb, text);
    name = text;
    return true;
}

}  // namespace dosfs

using namespace dosfs;

void dos_set_exact_names(bool on) {
    forget_committed();
    exact_names = on;
}

DosResult dos_host_path(const char* dos_path, char* out, int out_size) {
    if (!out || out_size <= 0) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    out[0] = '\0';
    std::string host;
    // The file just named, its root looked at by its path as it took the
    // name, needs no second look.
    if (take_committed(dos_path, host)) {
        if (host.size() >= static_cast<size_t>(out_size)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
        std::memcpy(out, host.c_str(), host.size() + 1);
        return succeeded();
    }
    Resolved r;
    r.names_only = true;
    int rc = resolve(dos_path, false, r);
    if (rc) return rule_failure(rc);
    if (!r.has_last || r.found) {
        host = host_of(r);
    } else {
        std::string name;
        if (!new_name(r, name)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
        host = join(r.dir, name);
    }
    if (host.size() >= static_cast<size_t>(out_size)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    std::memcpy(out, host.c_str(), host.size() + 1);
    return succeeded();
}

DosResult dos_path_of_host(const std::string& dir, const std::string& name, std::string& dos) {
    for (int drive = 0; drive < DRIVES; ++drive) {
        if (!drives[drive].mounted) continue;
        // The root as the host resolves it now.
        char buf[PATH_MAX];
        std::string root = sys.realpath(drives[drive].root.c_str(), buf) ? buf : drives[drive].root;
        if (!under_root(dir, root)) continue;
        std::string rest = dir.size() > root.size() ? dir.substr(root == "/" ? 0 : root.size()) : "";
        dos = std::string(1, dos_drive_letter(drive)) + ":" + rest;
        dos += name.empty() ? "/" : "/" + name;
        for (char& c : dos)
            if (c == '/') c = '\\';
        // "D:\" stays a root; "D:\SUB\" keeps the backslash that marks a directory.
        return succeeded();
    }
    return rule_failure(DOS_ERR_PATH_NOT_FOUND);
}
