// DOS file services over host directories mounted as drives A to Z: the
// calls on drives, directories and names.  The other parts: the drives and
// the way to their host entries (dos_drives), the listings of directories
// with their DOS names (dos_listing), path resolution (dos_paths), the
// searches (dos_search), the open files (dos_files), and attributes and
// dates (dos_attributes).
#include "platform/dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_drives.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_host_calls.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_search.h"

using namespace dosfs;

namespace {

constexpr size_t MAX_CWD = DOS_DIR_SIZE - 1;   // DOS's own limit for a directory path

}  // namespace

// ---- Drives ----------------------------------------------------------------------

void dos_unmount_all() {
    // Files being written under a temporary name go first, while their
    // drive can still reach them.
    close_all_files();
    // Both descriptors are closed before the drive is reset, since the reset overwrites their
    // numbers and nothing could close them afterwards. A negative number marks one that is not
    // open.
    for (Drive& d : drives) {
        if (d.root_fd >= 0) sys.close(d.root_fd);
        if (d.parent_fd >= 0) sys.close(d.parent_fd);
        d = Drive{};
    }
    forget_listings();
    forget_searches();
    dos_set_exact_names(false);
    current_drive = DEFAULT_DRIVE;
    // Stays last: the closing of files and descriptors above still goes through the host calls in
    // force until now.
    dos_host_calls_restore();
}

// The pointer leads into the drive's own root string, so it holds only until that drive is
// unmounted or its root changes. A letter with no mounted drive gives null.
const char* dos_drive_host_dir(char letter) {
    int drive = dos_drive_number(letter);
    if (!mounted(drive)) return nullptr;
    return drives[drive].root.c_str();
}

// ---- Current drive and directory ---------------------------------------------------

void dos_set_current_drive(uint8_t drive) {
    // A drive that is not mounted is ignored without an error. The caller learns whether the
    // switch took place by asking for the current drive afterwards.
    if (mounted(drive)) current_drive = drive;
}

uint8_t dos_get_current_drive() { return static_cast<uint8_t>(current_drive); }

// The buffer is emptied first, so a failed call leaves a valid empty string. The text has neither
// drive letter nor leading backslash, and the root directory gives an empty string.
DosResult dos_getcwd(uint8_t drive, char out[DOS_DIR_SIZE]) {
    out[0] = '\0';
    int d = drive_of_call(drive);
    if (!mounted(d)) return rule_failure(DOS_ERR_INVALID_DRIVE);
    std::snprintf(out, MAX_CWD + 1, "%s", drives[d].cwd.c_str());
    return succeeded();
}

// Changes the directory of the drive the path names, which need not be the current drive; the
// current drive stays as it is. The host's own working directory is not touched. Each failure
// gives the same DOS error, whatever the cause.
DosResult dos_chdir(const char* path) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    std::string dos = r.dos_dir;
    // Without a last name, dos_dir alone is the new directory. Otherwise the name is joined on:
    // GAMES and SAVE give GAMES\SAVE, while SAVE in the root stays SAVE with no separator.
    if (r.has_last) {
        if (!S_ISDIR(r.target_st.st_mode)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
        if (!dos.empty()) dos += '\\';
        dos += r.dos_name;
    }
    // A path accepted here fits, with its terminator, in the buffer of dos_getcwd, which would
    // otherwise cut it short.
    if (dos.size() > MAX_CWD) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    drives[r.drive].cwd = dos;
    return succeeded();
}

DosResult dos_mkdir(const char* path) {
    forget_committed();
    Resolved r;
    // Cleared so that a value left by an earlier host call cannot pass for the cause of a failed
    // look-up.
    errno = 0;
    int rc = resolve(path, false, r);
    if (rc) return lookup_failure(DOS_ERR_PATH_NOT_FOUND);
    // Resolving for creation also succeeds when the name exists already, so that case has to be
    // refused here.
    if (!r.has_last || r.found) return rule_failure(DOS_ERR_ACCESS_DENIED);
    std::string name;
    if (!new_name(r, name)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    // The length of the full DOS path, counted as dos_chdir builds it: GAMES and SAVE give 5 + 1 +
    // 4 = 10, and in the root no separator is counted. The shared limit keeps out directories that
    // could never be made current.
    size_t dos_len = (r.dos_dir.empty() ? 0 : r.dos_dir.size() + 1) + name.size();
    if (dos_len > MAX_CWD) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    Fd at(open_drive_dir(drives[r.drive], r.dir));
    if (!at.ok()) return host_failure(DOS_ERR_PATH_NOT_FOUND, "opening of the directory");
    // The change is begun before the host call and ended only after it succeeds, so a directory
    // that was not made is never recorded as present.
    OwnChange change = begin_change(r.dir, &r.dir_st);
    if (sys.mkdirat(at.fd, name.c_str(), 0777) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "creation of the directory");
    end_change(change, name, DT_DIR, true);
    // The new directory's name on the disk before it is reported made: a
    // file received into it later is synced into it, never into its parent.
    // The parent is opened for reading, as a sync needs it.
    Fd parent(open_drive_listing(drives[r.drive], r.dir));
    if (!parent.ok() && errno == EACCES) return succeeded();   // a directory that may not be read is not synced
    if (!parent.ok()) return host_failure(DOS_ERR_ACCESS_DENIED, "opening of the directory");
    if (!sync_directory(parent.fd)) return host_failure(DOS_ERR_ACCESS_DENIED, "sync of the directory");
    return succeeded();
}

DosResult dos_rmdir(const char* path) {
    forget_committed();
    Resolved r;
    errno = 0;
    int rc = resolve_existing(path, r);
    if (rc) return lookup_failure(DOS_ERR_PATH_NOT_FOUND);
    if (!r.has_last) return rule_failure(DOS_ERR_ACCESS_DENIED);
    Fd at(open_drive_dir(drives[r.drive], r.dir));
    struct stat st;
    // The entry itself is examined, not what a link leads to, so a link to a directory fails the
    // test below and is not removed.
    if (!at.ok() || sys.fstatat(at.fd, r.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return host_failure(DOS_ERR_PATH_NOT_FOUND, "look-up of the directory");
    if (!S_ISDIR(st.st_mode)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    std::string dos = r.dos_dir.empty() ? r.dos_name : r.dos_dir + "\\" + r.dos_name;
    // Both sides are in the form dos_chdir stores, so plain comparison is enough. The directory is
    // protected even when its drive is not the current one.
    if (dos == drives[r.drive].cwd) return rule_failure(DOS_ERR_CURRENT_DIRECTORY);
    OwnChange change = begin_change(r.dir);
    // The host removes only an empty directory; one with entries ends here as access denied.
    if (sys.unlinkat(at.fd, r.host_name.c_str(), AT_REMOVEDIR) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "removal of the directory");
    end_change(change, r.host_name, DT_DIR, false);
    return succeeded();
}

// ---- Free space ----------------------------------------------------------------------

DosResult dos_get_free_space(uint8_t drive, uint16_t* free_clusters, uint16_t* bytes_per_sector,
                             uint16_t* total_clusters) {
    int d = drive_of_call(drive);
    if (!mounted(d)) return rule_failure(DOS_ERR_INVALID_DRIVE);
    struct statvfs vfs;
    if (sys.statvfs(drives[d].root.c_str(), &vfs) != 0)
        return host_failure(DOS_ERR_INVALID_DRIVE, "look-up of the free space");
    // Block counts are in units of f_frsize; a host that leaves it zero is read by f_bsize
    // instead.
    unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * unit;
    // Counts the blocks open to ordinary users, without those the host reserves.
    unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * unit;
    constexpr unsigned long long SECTOR = 512, LIMIT = 65535;
    // The cluster doubles until the count fits in 16 bits, up to 64 sectors. For 1 GiB, 32 sectors
    // still give 65536 clusters, one too many, so 64 are used and the count is 32768.
    unsigned long long spc = 1;
    while (spc < 64 && total / (SECTOR * spc) > LIMIT) spc *= 2;
    unsigned long long cluster = SECTOR * spc;
    // Drives too large even for 32 KiB clusters are capped at 65535 clusters, just under 2 GiB.
    // Free and total are capped separately, so both may show the limit.
    if (free_clusters) *free_clusters = static_cast<uint16_t>(std::min(avail / cluster, LIMIT));
    if (total_clusters) *total_clusters = static_cast<uint16_t>(std::min(total / cluster, LIMIT));
    if (bytes_per_sector) *bytes_per_sector = static_cast<uint16_t>(SECTOR);
    // The sectors per cluster travel as the value of the result; a caller multiplies them by the
    // sector size and the cluster count.
    return succeeded(static_cast<int>(spc));
}

// ---- Attributes, deleting and renaming ----------------------------------------------

DosResult dos_get_attributes(const char* path, uint16_t* attributes) {
    Resolved r;
    int rc = resolve_existing(path, r);
    if (rc) return rule_failure(rc);
    // A path without a last name has no entry to examine and is reported as a plain directory.
    uint8_t a = r.has_last ? attributes_of(r.target, r.host_name, r.target_st) : DOS_ATTR_DIRECTORY;
    if (attributes) *attributes = a;
    return succeeded();
}

DosResult dos_set_attributes(const char* path, uint16_t attributes) {
    Resolved r;
    errno = 0;
    int rc = resolve_existing(path, r);
    if (rc) return lookup_failure(rc);
    if (!r.has_last) return rule_failure(DOS_ERR_ACCESS_DENIED);
    const Drive& d = drives[r.drive];
    // O_PATH needs no read or write permission on the entry itself, so a read-only file can be
    // opened for the change.
    Fd entry(open_drive_entry(d, r.target, O_PATH));
    struct stat st;
    if (!entry.ok() || sys.fstat(entry.fd, &st) != 0)
        return host_failure(DOS_ERR_FILE_NOT_FOUND, "look-up of the file");
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return rule_failure(DOS_ERR_ACCESS_DENIED);
    // The entry just opened, by the name of its descriptor, which leads to
    // it and nowhere else.
    const std::string self = self_path(entry.fd);
    mode_t perms = st.st_mode & 07777;
    // The stored bits need a writable file; the read-only bit comes last.
    if (!(perms & S_IWUSR) && sys.chmod(self.c_str(), perms | S_IWUSR) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "change of the permissions");
    store_bits(self, static_cast<uint8_t>(attributes));
    // Only the owner's write bit carries the read-only attribute: 0664 becomes 0464 when it is
    // set, and 0444 becomes 0644 when it is cleared. It starts from the permissions read at first,
    // not the temporary ones.
    mode_t wanted_perms = (attributes & DOS_ATTR_READONLY) ? (perms & ~S_IWUSR) : (perms | S_IWUSR);
    if (sys.chmod(self.c_str(), wanted_perms) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "change of the permissions");
    return succeeded();
}

DosResult dos_delete(const char* path) {
    forget_committed();
    Resolved r;
    errno = 0;
    int rc = resolve_existing(path, r);
    if (rc) return lookup_failure(rc);
    if (!r.has_last) return rule_failure(DOS_ERR_ACCESS_DENIED);
    // A link inside the drive is judged by what it leads to, and removed
    // itself.
    const Drive& d = drives[r.drive];
    const std::string& target = r.target;
    // The host's unlink heeds the permissions of the directory, not of the file, so a read-only
    // file must be refused here.
    if (S_ISDIR(r.target_st.st_mode) || !(r.target_st.st_mode & S_IWUSR)) return rule_failure(DOS_ERR_ACCESS_DENIED);
    Fd at(open_drive_dir(d, r.dir));
    if (!at.ok()) return host_failure(DOS_ERR_FILE_NOT_FOUND, "opening of the directory");
    OwnChange change = begin_change(r.dir, &r.dir_st);
    if (sys.unlinkat(at.fd, r.host_name.c_str(), 0) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "removal of the file");
    // When the target is the entry's own path, a regular file was removed; when it differs, the
    // name was a link leading elsewhere.
    end_change(change, r.host_name, target == join(r.dir, r.host_name) ? DT_REG : DT_LNK, false);
    return succeeded();
}

DosResult dos_rename(const char* from, const char* to) {
    forget_committed();
    Resolved a, b;
    errno = 0;
    int rc = resolve_existing(from, a);
    if (rc) return lookup_failure(rc);
    if (!a.has_last) return rule_failure(DOS_ERR_ACCESS_DENIED);
    rc = resolve(to, false, b);
    if (rc) return lookup_failure(DOS_ERR_PATH_NOT_FOUND);
    // Tested before the new name is judged, so a move across drives gets its own error even if the
    // name is taken there.
    if (b.drive != a.drive) return rule_failure(DOS_ERR_NOT_SAME_DEVICE);
    if (!b.has_last || b.found) return rule_failure(DOS_ERR_ACCESS_DENIED);
    std::string name;
    if (!new_name(b, name)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    const Drive& d = drives[a.drive];
    Fd at(open_drive_dir(d, a.dir));
    struct stat st;
    if (!at.ok() || sys.fstatat(at.fd, a.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return host_failure(DOS_ERR_FILE_NOT_FOUND, "look-up of the file");
    // The status was read without following links, so links are refused here as well as
    // directories.
    if (!S_ISREG(st.st_mode)) return rule_failure(DOS_ERR_ACCESS_DENIED);
    OwnChange from_change = begin_change(a.dir, &a.dir_st);
    OwnChange to_change = begin_change(b.dir);
    if (drive_rename(d, a.dir, a.host_name, b.dir, name, true) != 0)
        return host_failure(DOS_ERR_ACCESS_DENIED, "renaming of the file");
    end_change(from_change, a.host_name, DT_REG, false);
    // Within one directory, to_change was begun before the removal of the old name was recorded.
    // It is begun again so that the new name is recorded from the state after that.
    if (a.dir == b.dir) to_change = begin_change(b.dir);
    end_change(to_change, name, DT_REG, true);
    return succeeded();
}
