// The DOS file services against a hostile host: directories swapped for
// links while requests run, and special files inside a drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host_calls.h"
#include "platform/dos/dos_test_hooks.h"
#include "slow_test.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Every path below dir, relative to it, sorted.
std::vector<std::string> tree_of(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DosConfinement : public PlatformTest {
protected:
    std::string root, outside;
    void SetUp() override {
        PlatformTest::SetUp();
        root = fs::canonical(test_scratch_drive('C')).string();
        outside = fs::temp_directory_path().string() + "/kopel-outside-XXXXXX";
        ASSERT_NE(mkdtemp(outside.data()), nullptr);
    }
    void TearDown() override {
        dos_force_component_walk(false);
        dos_unmount_all();
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(outside, ec);
    }
};

// One round of requests on SUBDIR while it may be a link for a moment.
void requests_on_subdir(int round) {
    std::string n = std::to_string(round % 1000);
    std::string file = "C:\\SUBDIR\\R" + n + ".TXT";
    int h = dos_open(file.c_str(), DOS_OPEN_WRITE).value;
    if (h >= 0) {
        dos_write(h, "data", 4);
        dos_set_file_datetime(h, 0, (1 << 5) | 1);
        dos_close(h);
    }
    dos_set_attributes(file.c_str(), DOS_ATTR_READONLY | DOS_ATTR_HIDDEN);
    dos_set_attributes(file.c_str(), DOS_ATTR_ARCHIVE);
    dos_rename(file.c_str(), ("C:\\SUBDIR\\M" + n + ".TXT").c_str());
    dos_delete(("C:\\SUBDIR\\M" + n + ".TXT").c_str());
    dos_delete(file.c_str());
    // A file that takes its name at the close, kept and discarded.
    std::string fresh = "C:\\SUBDIR\\N" + n + ".TXT";
    int p = dos_open_new(fresh.c_str()).value;
    if (p >= 0) {
        dos_write(p, "data", 4);
        dos_commit(p);
    }
    dos_delete(fresh.c_str());
    p = dos_open_new(file.c_str()).value;
    if (p >= 0) dos_close(p);
    dos_mkdir(("C:\\SUBDIR\\D" + n).c_str());
    dos_rmdir(("C:\\SUBDIR\\D" + n).c_str());
    // What the outside directory holds, by name, through the link.
    dos_set_attributes("C:\\SUBDIR\\VICTIM.TXT", DOS_ATTR_READONLY);
    int v = dos_open("C:\\SUBDIR\\VICTIM.TXT", DOS_OPEN_WRITE).value;
    if (v >= 0) dos_close(v);
    v = dos_open_new("C:\\SUBDIR\\VICTIM.TXT").value;
    if (v >= 0) {
        dos_write(v, "data", 4);
        dos_commit(v);
    }
    dos_delete("C:\\SUBDIR\\VICTIM.TXT");
    dos_mkdir("C:\\SUBDIR\\VDIR\\NEW");
    dos_rmdir("C:\\SUBDIR\\VDIR");
}

// Rounds of requests on SUBDIR for ms milliseconds (a count of rounds would
// take many times as long on a slow or loaded machine), and at least
// MIN_ROUNDS however slow the machine is.  The count of rounds run.
constexpr int MIN_ROUNDS = 50;
int requests_on_subdir_for(long ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int round = 0;
    for (; round < MIN_ROUNDS || std::chrono::steady_clock::now() < end; ++round) requests_on_subdir(round);
    return round;
}

// A helper process that exchanges the entries a and b (a directory and a
// link) over and over until it is killed.
pid_t start_swapper(const std::string& a, const std::string& b) {
    pid_t swapper = fork();
    if (swapper == 0)
        for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    return swapper;
}

void stop(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

constexpr long RACE_MS = 2000;   // for each case of a race

// A helper process exchanges the drive's directory SUBDIR with a link to
// a directory outside the drive, over and over, while the requests run;
// nothing outside may be made, written, stamped, renamed or removed.
SLOW_TEST_F(DosConfinement, ADirectorySwappedForALinkNeverLeadsOutside) {
    struct Case {
        const char* what;
        bool walk;           // component by component instead of openat2
        bool relative_link;  // the link as "../x" rather than an absolute path
    };
    const Case cases[] = {{"absolute link", false, false},
                          {"relative link", false, true},
                          {"absolute link, walked", true, false},
                          {"relative link, walked", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_force_component_walk(c.walk);
        fs::remove_all(root + "/SUBDIR");
        fs::remove(root + "/LINK");
        fs::create_directory(root + "/SUBDIR");
        std::ofstream(root + "/SUBDIR/IN.TXT") << "in";
        std::ofstream(outside + "/VICTIM.TXT") << "victim";
        fs::create_directory(outside + "/VDIR");
        std::string target = c.relative_link ? fs::relative(outside, root).string() : outside;
        ASSERT_EQ(symlink(target.c_str(), (root + "/LINK").c_str()), 0);

        pid_t swapper = start_swapper(root + "/SUBDIR", root + "/LINK");
        ASSERT_GE(swapper, 0);
        requests_on_subdir_for(RACE_MS);
        stop(swapper);

        std::vector<std::string> left = names_in(outside);
        EXPECT_EQ(left, (std::vector<std::string>{"VDIR", "VICTIM.TXT"}))
            << left.size() - 2 << " entries made outside the drive";
        EXPECT_EQ(names_in(outside + "/VDIR"), std::vector<std::string>{});
        EXPECT_EQ(slurp(outside + "/VICTIM.TXT"), "victim");
        struct stat st;
        ASSERT_EQ(stat((outside + "/VICTIM.TXT").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IWUSR) << "made read-only from inside the drive";
        char attr[16];
        EXPECT_LT(getxattr((outside + "/VICTIM.TXT").c_str(), "user.DOSATTRIB", attr, sizeof attr), 0);
        fs::remove_all(outside + "/VDIR");
        for (const std::string& n : names_in(outside)) fs::remove_all(outside + "/" + n);
        // The drive itself still works, whichever way round the pair ended.
        if (fs::is_symlink(root + "/SUBDIR")) {
            ASSERT_EQ(renameat2(AT_FDCWD, (root + "/SUBDIR").c_str(), AT_FDCWD, (root + "/LINK").c_str(),
                                RENAME_EXCHANGE),
                      0);
        }
        int h = dos_open("C:\\SUBDIR\\IN.TXT", DOS_OPEN_READ).value;
        EXPECT_GE(h, 0);
        if (h >= 0) dos_close(h);
    }
}

// The drive mounted from p/drv, with what a parent swapped for a link
// would lead to instead: the same names below another p.
struct NestedDrive {
    std::string parent, drive, link, elsewhere;
};

NestedDrive nested_drive(const std::string& root, const std::string& outside) {
    NestedDrive n{root + "/w/p", root + "/w/p/drv", root + "/w/LINK", outside + "/p"};
    fs::create_directories(n.drive + "/SUBDIR");
    std::ofstream(n.drive + "/IN.TXT") << "in";
    std::ofstream(n.drive + "/SUBDIR/IN.TXT") << "in";
    fs::create_directories(n.elsewhere + "/drv/SUBDIR/VDIR");
    std::ofstream(n.elsewhere + "/drv/IN.TXT") << "elsewhere";
    std::ofstream(n.elsewhere + "/drv/SUBDIR/VICTIM.TXT") << "victim";
    fs::create_directory_symlink(n.elsewhere, n.link);
    return n;
}

// The drive is the directory that was mounted: when it is moved away or
// removed, or a directory above it is swapped for a link, its path is not
// followed; requests fail (nothing is read or written elsewhere) until the
// path names it again.
TEST_F(DosConfinement, ARootWhosePathLeadsElsewhereFailsItsRequests) {
    struct Case {
        const char* what;
        void (*undo_able)(const NestedDrive&);
        bool undo;
    };
    const Case cases[] = {
        {"parent swapped for a link",
         [](const NestedDrive& n) {
             fs::rename(n.parent, n.parent + ".old");
             fs::rename(n.link, n.parent);
         },
         true},
        {"parent moved, nothing in its place", [](const NestedDrive& n) { fs::rename(n.parent, n.parent + ".old"); },
         true},
        {"root moved, an empty directory in its place",
         [](const NestedDrive& n) {
             fs::rename(n.drive, n.parent + "/drv.old");
             fs::create_directory(n.drive);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root + "/w");
        fs::remove_all(outside + "/p");
        NestedDrive n = nested_drive(root, outside);
        ASSERT_EQ(dos_mount('C', n.drive.c_str()).value, 0);
        std::vector<std::string> before = tree_of(outside);
        c.undo_able(n);

        EXPECT_LT(dos_open("C:\\IN.TXT", DOS_OPEN_READ).value, 0);
        EXPECT_LT(dos_open_new("C:\\NEW.TXT").value, 0);
        EXPECT_LT(dos_open_new("C:\\SUBDIR\\VICTIM.TXT").value, 0);
        EXPECT_NE(dos_mkdir("C:\\SUBDIR\\NEW").value, 0);
        EXPECT_NE(dos_delete("C:\\SUBDIR\\VICTIM.TXT").value, 0);
        EXPECT_NE(dos_set_attributes("C:\\IN.TXT", DOS_ATTR_HIDDEN).value, 0);
        FindRecord rec;
        dos_set_dta(&rec);
        EXPECT_NE(dos_find_first("C:\\*.*", 0x17).value, 0);
        EXPECT_EQ(tree_of(outside), before);
        EXPECT_EQ(slurp(outside + "/p/drv/SUBDIR/VICTIM.TXT"), "victim");
        // A refusal of the drive's own carries no host reason: not what an
        // earlier call left in errno (an isatty's ENOTTY), nor the walk's
        // EXDEV or ELOOP for a path that leads out.
        errno = ENOTTY;
        const DosResult made = dos_mkdir("C:\\SUBDIR\\NEW2");
        EXPECT_NE(made.value, 0);
        EXPECT_EQ(made.host_errno, 0) << made.host_call;
        errno = ENOTTY;
        const DosResult opened = dos_open_new("C:\\SUBDIR\\NEW2.TXT");
        EXPECT_LT(opened.value, 0);
        EXPECT_EQ(opened.host_errno, 0) << opened.host_call;

        if (c.undo) {
            // Back in its place, the drive serves again.
            fs::remove(n.parent);
            fs::rename(n.parent + ".old", n.parent);
            int h = dos_open_new("C:\\NEW.TXT").value;
            ASSERT_GE(h, 0);
            EXPECT_EQ(dos_write(h, "new", 3).value, 3);
            EXPECT_EQ(dos_commit(h).value, 0);
            EXPECT_EQ(slurp(n.drive + "/NEW.TXT"), "new");
        }
        dos_unmount_all();
    }
}

// A disk exchanged in the drive (another file system mounted on the root's
// own place, as after a full disk): the new disk is the drive from then on.
// Needs a mount, made in a namespace of a child's own.
TEST_F(DosConfinement, ADiskExchangedUnderTheRootIsTheDriveFromThenOn) {
    fs::create_directories(root + "/w/drv");
    std::ofstream(root + "/w/drv/OLD.TXT") << "old";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool owner = geteuid() == 0;
        if (unshare(owner ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        if (dos_mount('C', (root + "/w/drv").c_str()).value != 0) _exit(1);
        if (mount("kopel-disk", (root + "/w/drv").c_str(), "tmpfs", 0, "size=1m") != 0) _exit(77);
        int fail = 0;
        int h = dos_open_new("C:\\NEW.TXT").value;
        if (h < 0 || dos_write(h, "new", 3).value != 3 || dos_commit(h).value != 0) fail |= 1;
        if (slurp(root + "/w/drv/NEW.TXT") != "new") fail |= 2;   // on the new disk
        if (dos_open("C:\\OLD.TXT", DOS_OPEN_READ).value >= 0) fail |= 4;
        _exit(fail);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits)";
    EXPECT_FALSE(fs::exists(root + "/w/drv/NEW.TXT")) << "written under the disk that was taken out";
}

// The race of the test above: a helper exchanges the drive's parent with
// a link elsewhere, over and over, while requests run.
// The moment between the last look at a path and its open: a directory on
// the way swapped for a link out of the drive just then.  The open itself
// does not follow it out, whatever the looks before it found.
namespace swap_at_open {
DosHostCalls real{};
std::string dir, link_to;
bool swapped = false;
long openat2(int at, const char* path, const struct open_how* how, size_t size) {
    if (!swapped && std::strncmp(path, "SUB/", 4) == 0) {
        swapped = true;
        fs::rename(dir, dir + ".old");
        fs::create_directory_symlink(link_to, dir);
    }
    return real.openat2(at, path, how, size);
}
}  // namespace swap_at_open

TEST_F(DosConfinement, AnOpenNeverFollowsALinkMadeAfterTheLastLook) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "opened for writing" : "opened for reading");
        fs::remove_all(root + "/SUB");
        fs::remove_all(root + "/SUB.old");
        fs::create_directory(root + "/SUB");
        std::ofstream(root + "/SUB/VICTIM.TXT") << "inside";
        std::ofstream(outside + "/VICTIM.TXT") << "outside";
        dos_host_calls_restore();
        swap_at_open::real = dos_host_calls();
        swap_at_open::dir = root + "/SUB";
        swap_at_open::link_to = outside;
        swap_at_open::swapped = false;
        dos_host_calls().openat2 = swap_at_open::openat2;
        const int h = dos_open("C:\\SUB\\VICTIM.TXT", write ? DOS_OPEN_WRITE : DOS_OPEN_READ).value;
        std::string got;
        if (h >= 0) {
            if (write) {
                dos_write(h, "written", 7);
            } else {
                char buffer[16] = {};
                const int n = dos_read(h, buffer, sizeof buffer).value;
                if (n > 0) got.assign(buffer, static_cast<size_t>(n));
            }
            dos_close(h);
        }
        dos_host_calls_restore();
        if (!swap_at_open::swapped) GTEST_SKIP() << "no openat2 on this host: opened step by step";
        EXPECT_NE(got, "outside") << "read through the link";
        EXPECT_EQ(slurp(outside + "/VICTIM.TXT"), "outside") << "written through the link";
        fs::remove(root + "/SUB");
        fs::rename(root + "/SUB.old", root + "/SUB");
    }
}

TEST_F(DosConfinement, AParentSwappedForALinkNeverLeadsOutside) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walked" : "openat2");
        dos_force_component_walk(walk);
        fs::remove_all(root + "/w");
        fs::remove_all(outside + "/p");
        NestedDrive n = nested_drive(root, outside);
        ASSERT_EQ(dos_mount('C', n.drive.c_str()).value, 0);
        std::vector<std::string> before = tree_of(outside);
        pid_t swapper = start_swapper(n.parent, n.link);
        ASSERT_GE(swapper, 0);
        requests_on_subdir_for(RACE_MS);
        stop(swapper);
        EXPECT_EQ(tree_of(outside), before) << "entries made or removed outside the drive";
        EXPECT_EQ(slurp(outside + "/p/drv/SUBDIR/VICTIM.TXT"), "victim");
        EXPECT_EQ(slurp(outside + "/p/drv/IN.TXT"), "elsewhere");
        char attr[16];
        EXPECT_LT(getxattr((outside + "/p/drv/SUBDIR/VICTIM.TXT").c_str(), "user.DOSATTRIB", attr, sizeof attr), 0);
        if (fs::is_symlink(n.parent)) {
            ASSERT_EQ(renameat2(AT_FDCWD, n.parent.c_str(), AT_FDCWD, n.link.c_str(), RENAME_EXCHANGE), 0);
        }
        int h = dos_open("C:\\SUBDIR\\IN.TXT", DOS_OPEN_READ).value;
        EXPECT_GE(h, 0);
        if (h >= 0) dos_close(h);
        dos_unmount_all();
    }
}

// Links that stay inside the drive serve every call, in both ways of
// reaching the host.
TEST_F(DosConfinement, LinksInsideTheDriveStillServe) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walked" : "openat2");
        dos_force_component_walk(walk);
        fs::remove_all(root + "/REAL");
        fs::remove(root + "/ALIAS");
        fs::remove(root + "/REL");
        fs::create_directories(root + "/REAL");
        std::ofstream(root + "/REAL/F.TXT") << "f";
        ASSERT_EQ(symlink((root + "/REAL").c_str(), (root + "/ALIAS").c_str()), 0);
        ASSERT_EQ(symlink("REAL/F.TXT", (root + "/REL").c_str()), 0);
        EXPECT_EQ(dos_mkdir("C:\\ALIAS\\SUB").value, 0);
        EXPECT_TRUE(fs::is_directory(root + "/REAL/SUB"));
        int h = dos_open("C:\\ALIAS\\NEW.TXT", DOS_OPEN_WRITE).value;
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_write(h, "new", 3).value, 3);
        EXPECT_EQ(dos_close(h).value, 0);
        EXPECT_EQ(slurp(root + "/REAL/NEW.TXT"), "new");
        h = dos_open("C:\\REL", DOS_OPEN_READ).value;
        ASSERT_GE(h, 0);
        char buf[4] = {};
        EXPECT_EQ(dos_read(h, buf, sizeof buf).value, 1);
        dos_close(h);
        EXPECT_EQ(dos_set_attributes("C:\\REL", DOS_ATTR_READONLY).value, 0);
        struct stat st;
        ASSERT_EQ(stat((root + "/REAL/F.TXT").c_str(), &st), 0);
        EXPECT_FALSE(st.st_mode & S_IWUSR);
        EXPECT_EQ(dos_set_attributes("C:\\REL", 0).value, 0);
        EXPECT_EQ(dos_rename("C:\\ALIAS\\NEW.TXT", "C:\\ALIAS\\SUB\\MOVED.TXT").value, 0);
        EXPECT_EQ(slurp(root + "/REAL/SUB/MOVED.TXT"), "new");
        EXPECT_EQ(dos_delete("C:\\ALIAS\\SUB\\MOVED.TXT").value, 0);
        EXPECT_EQ(dos_rmdir("C:\\ALIAS\\SUB").value, 0);
        // Deleting a link removes the link, not what it leads to.
        EXPECT_EQ(dos_delete("C:\\REL").value, 0);
        EXPECT_TRUE(fs::exists(root + "/REAL/F.TXT"));
        EXPECT_FALSE(fs::is_symlink(root + "/REL"));
    }
}

TEST_F(DosConfinement, RenameKeepsToItsDriveAndNeverReplaces) {
    std::ofstream(root + "/A.TXT") << "a";
    std::ofstream(root + "/B.TXT") << "b";
    fs::create_directory(root + "/DIR");
    ASSERT_EQ(dos_mount('D', outside.c_str()).value, 0);
    struct Case {
        const char* from;
        const char* to;
        int rc;
    };
    const Case cases[] = {
        {"C:\\A.TXT", "C:\\B.TXT", -DOS_ERR_ACCESS_DENIED},
        {"C:\\A.TXT", "D:\\A.TXT", -DOS_ERR_NOT_SAME_DEVICE},
        {"C:\\NONE.TXT", "C:\\X.TXT", -DOS_ERR_FILE_NOT_FOUND},
        {"C:\\A.TXT", "C:\\NODIR\\A.TXT", -DOS_ERR_PATH_NOT_FOUND},
        {"C:\\DIR", "C:\\DIR2", -DOS_ERR_ACCESS_DENIED},
        {"C:\\A.TXT", "C:\\*.TXT", -DOS_ERR_PATH_NOT_FOUND},
        {"C:\\A.TXT", "C:\\..\\..\\A.TXT", -DOS_ERR_ACCESS_DENIED},   // the root's ".." is the root
        {"C:\\A.TXT", "C:\\DIR\\C.TXT", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dos_rename(c.from, c.to).value, c.rc) << c.from << " -> " << c.to;
    EXPECT_EQ(slurp(root + "/DIR/C.TXT"), "a");
    EXPECT_EQ(slurp(root + "/B.TXT"), "b");
    EXPECT_EQ(names_in(outside), std::vector<std::string>{});
    // The listings follow the change at once.
    FindRecord rec;
    dos_set_dta(&rec);
    EXPECT_EQ(dos_find_first("C:\\A.TXT", 0).value, -DOS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_find_first("C:\\DIR\\C.TXT", 0).value, 0);
}

// Special files in a drive, made in a child process: a pipe and a socket
// (anyone can make them) and a character device (mknod where permitted,
// else /dev/null mounted over a file in a namespace of the child's own).
// None is listed or opened, and nothing waits on one.
TEST_F(DosConfinement, PipesDevicesAndSocketsAreNeitherListedNorOpened) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);   // an open that waits would hang here
        int fail = 0;
        fs::create_directory(root + "/TREE");
        std::ofstream(root + "/TREE/OK.TXT") << "ok";
        std::ofstream(root + "/PLAIN.TXT") << "plain";
        bool device = false;
        for (const char* dev : {"/NULLDEV", "/TREE/NULLDEV"}) {
            std::string p = root + dev;
            device = mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
            if (!device) {
                std::ofstream(p) << "";
                bool owner = geteuid() == 0;
                if (unshare(owner ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("/dev/null", p.c_str(), nullptr, MS_BIND, nullptr) == 0)
                    device = true;
            }
            struct stat st;
            if (!device || stat(p.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) _exit(77);
        }
        std::vector<std::string> specials = {"PIPE", "NULLDEV", "SOCK", "TREE\\PIPE", "TREE\\NULLDEV"};
        for (const char* pipe_name : {"/PIPE", "/TREE/PIPE"})
            if (mkfifo((root + pipe_name).c_str(), 0666) != 0) fail |= 1;
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/SOCK", root.c_str());
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) specials.erase(specials.begin() + 2);
        // A link inside the drive to one of them is no way round.
        if (symlink("PIPE", (root + "/TOPIPE").c_str()) == 0) specials.push_back("TOPIPE");
        for (const std::string& name : specials) {
            std::string path = "C:\\" + name;
            if (dos_open(path.c_str(), DOS_OPEN_READ).value != -DOS_ERR_ACCESS_DENIED) fail |= 2;
            if (dos_open(path.c_str(), DOS_OPEN_WRITE).value != -DOS_ERR_ACCESS_DENIED) fail |= 4;
            FindRecord rec;
            dos_set_dta(&rec);
            if (dos_find_first(path.c_str(), 0x17).value != -DOS_ERR_FILE_NOT_FOUND) fail |= 8;
            if (dos_set_attributes(path.c_str(), DOS_ATTR_HIDDEN).value == 0) fail |= 16;
        }
        // The listings a sender walks show the files and directories only.
        auto listed = [](const char* spec) {
            std::vector<std::string> names;
            FindRecord rec;
            dos_set_dta(&rec);
            for (int rc = dos_find_first(spec, 0x17).value; rc == 0; rc = dos_find_next().value)
                names.push_back(rec.name);
            std::sort(names.begin(), names.end());
            return names;
        };
        if (listed("C:\\*.*") != std::vector<std::string>{"PLAIN.TXT", "TREE"}) fail |= 32;
        if (listed("C:\\TREE\\*.*") != std::vector<std::string>{".", "..", "OK.TXT"}) fail |= 32;
        struct stat st;
        if (stat((root + "/PIPE").c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) fail |= 64;
        if (stat((root + "/NULLDEV").c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) fail |= 64;
        _exit(fail);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << " (a call waited on a special file)";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no character device can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

TEST_F(DosConfinement, CallsOnABadHandleReturnTheNegativeError) {
    uint16_t t, d;
    EXPECT_EQ(dos_get_file_datetime(99, &t, &d).value, -DOS_ERR_INVALID_HANDLE);
    EXPECT_EQ(dos_set_file_datetime(99, 0, 0).value, -DOS_ERR_INVALID_HANDLE);
    EXPECT_EQ(dos_get_file_datetime(-1, &t, &d).value, -DOS_ERR_INVALID_HANDLE);
}

}  // namespace
