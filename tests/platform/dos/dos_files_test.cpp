// DOS file services over host directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "dos_host_faults.h"
#include "fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_test_hooks.h"
#include "platform/dos/dos_names.h"

namespace fs = std::filesystem;

namespace {

class DosFiles : public PlatformTest {
protected:
    std::string root;
    std::vector<std::string> temp_dirs;

    void SetUp() override {
        PlatformTest::SetUp();
        root = fs::canonical(test_scratch_drive('C')).string();
        temp_dirs.push_back(root);
    }
    void TearDown() override {
        dos_unmount_all();
        for (auto& d : temp_dirs) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    void put(const std::string& rel, const std::string& content = "x") const {
        std::ofstream(host(rel), std::ios::binary) << content;
    }
    void dir(const std::string& rel) const { fs::create_directories(host(rel)); }
    std::string other_dir() {
        std::string p = fs::temp_directory_path().string() + "/kopel-outside-XXXXXX";
        EXPECT_NE(mkdtemp(p.data()), nullptr);
        temp_dirs.push_back(p);
        return p;
    }
};

// Everything a search finds, in order.
std::vector<std::string> found(const char* spec, uint16_t mask, int* first_rc = nullptr) {
    std::vector<std::string> names;
    FindRecord rec;
    dos_set_dta(&rec);
    int rc = dos_find_first(spec, mask).value;
    if (first_rc) *first_rc = rc;
    while (rc == 0) {
        names.push_back(rec.name);
        rc = dos_find_next().value;
    }
    return names;
}

std::string read_all(const char* path) {
    int h = dos_open(path, DOS_OPEN_READ).value;
    if (h < 0) return "error " + std::to_string(-h);
    std::string out;
    char buf[64];
    int n;
    while ((n = dos_read(h, buf, sizeof buf).value) > 0) out.append(buf, static_cast<size_t>(n));
    dos_close(h);
    return out;
}

int write_file(const char* path, const std::string& content) {
    int h = dos_open(path, DOS_OPEN_WRITE).value;
    if (h < 0) return h;
    int n = dos_write(h, content.data(), static_cast<uint16_t>(content.size())).value;
    dos_close(h);
    return n;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(DosFiles, NamesAreFoundWhateverTheirCase) {
    put("Readme.txt", "hello");
    dir("Sub");
    put("Sub/data.BIN", "bin");
    EXPECT_EQ(found("C:\\*.*", 0x10), (std::vector<std::string>{"README.TXT", "SUB"}));
    EXPECT_EQ(read_all("c:\\readme.TXT"), "hello");
    EXPECT_EQ(read_all("C:\\SUB\\DATA.BIN"), "bin");
    EXPECT_EQ(dos_chdir("c:\\sub").value, 0);
    char cwd[DOS_DIR_SIZE];
    ASSERT_EQ(dos_getcwd(0, cwd).value, 0);
    EXPECT_STREQ(cwd, "SUB");
    EXPECT_EQ(read_all("data.bin"), "bin");
    // A new file is made under the DOS name, and found again in any case.
    EXPECT_EQ(write_file("C:\\NEW.TXT", "n"), 1);
    EXPECT_TRUE(fs::exists(host("NEW.TXT")));
    EXPECT_EQ(read_all("C:\\new.txt"), "n");
}

TEST_F(DosFiles, HostNamesDosCannotHoldGetStableAliasesThatLeadBack) {
    struct Case {
        const char* host;
        const char* alias;
    };
    const Case cases[] = {
        {"longfilename.txt", "LONGFI~1.TXT"}, {"longfilename2.txt", "LONGFI~2.TXT"},
        {"two.dots.txt", "TWODOT~1.TXT"},     {".profile", "PROFIL~1"},
        {"a+b.c", "A_B~1.C"},                 {"caf\xc3\xa9.txt", "CAF_~1.TXT"},
        {"MIXED.txt", "MIXED.TXT"},           {"Mixed.TXT", "MIXED~1.TXT"},
        {"my file.text", "MYFILE~1.TEX"},     {"PLAIN.C", "PLAIN.C"},
    };
    for (const Case& c : cases) put(c.host, c.host);
    std::vector<std::string> names = found("C:\\*.*", 0x16);
    EXPECT_EQ(names.size(), std::size(cases));
    for (const Case& c : cases) {
        EXPECT_TRUE(contains(names, c.alias)) << c.host << " as " << c.alias;
        EXPECT_EQ(read_all((std::string("C:\\") + c.alias).c_str()), c.host) << c.alias;
        FindRecord rec;
        dos_set_dta(&rec);
        ASSERT_EQ(dos_find_first((std::string("C:\\") + c.alias).c_str(), 0x16).value, 0) << c.alias;
        EXPECT_STREQ(rec.name, c.alias);
    }
    // A newcomer that sorts first does not renumber the others; it comes
    // after them.
    put("longfilea.txt", "new");
    names = found("C:\\LONGFI*.*", 0);
    EXPECT_EQ(names, (std::vector<std::string>{"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~3.TXT"}));
    EXPECT_EQ(read_all("C:\\LONGFI~1.TXT"), "longfilename.txt");
}

TEST_F(DosFiles, ListingsFollowChangesFromBothSides) {
    put("A.TXT");
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"A.TXT"}));
    ASSERT_EQ(write_file("C:\\B.TXT", "b"), 1);
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    put("c.txt");
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
    test_time_passes(120);   // long enough for a listing to be kept between calls
    EXPECT_EQ(found("C:\\*.*", 0).size(), 3u);
    put("d.txt");
    fs::remove(host("A.TXT"));
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"B.TXT", "C.TXT", "D.TXT"}));
    EXPECT_EQ(dos_delete("C:\\B.TXT").value, 0);
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"C.TXT", "D.TXT"}));
    EXPECT_EQ(dos_mkdir("C:\\E").value, 0);
    EXPECT_EQ(found("C:\\*.*", 0x10), (std::vector<std::string>{"C.TXT", "D.TXT", "E"}));
    EXPECT_EQ(dos_rmdir("C:\\E").value, 0);
    EXPECT_EQ(found("C:\\*.*", 0x10), (std::vector<std::string>{"C.TXT", "D.TXT"}));
    // Once one of two names that differ in case is gone, the other keeps
    // its alias, and the deleted name stays deleted.
    put("MIX.TXT", "upper");
    put("mix.txt", "lower");
    EXPECT_EQ(found("C:\\MIX*.*", 0), (std::vector<std::string>{"MIX.TXT", "MIX~1.TXT"}));
    EXPECT_EQ(dos_delete("C:\\MIX.TXT").value, 0);
    EXPECT_EQ(found("C:\\MIX*.*", 0), (std::vector<std::string>{"MIX~1.TXT"}));
    EXPECT_EQ(read_all("C:\\MIX~1.TXT"), "lower");
}

// A directory lists what it held when first read in host byte order, and
// each newcomer after it, as DOS puts a new name at the end; the order
// holds across a new read, and a search goes on past a name deleted under
// it.
TEST_F(DosFiles, NewNamesComeLastAndEveryNameKeepsItsPlace) {
    put("b.txt");
    put("c.txt");
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"B.TXT", "C.TXT"}));
    ASSERT_EQ(write_file("C:\\A.TXT", "a"), 1);
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"B.TXT", "C.TXT", "A.TXT"}));
    put("0.txt");   // from outside: the directory is read again
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"B.TXT", "C.TXT", "A.TXT", "0.TXT"}));
    FindRecord rec;
    dos_set_dta(&rec);
    ASSERT_EQ(dos_find_first("C:\\*.*", 0).value, 0);
    EXPECT_STREQ(rec.name, "B.TXT");
    ASSERT_EQ(dos_delete("C:\\C.TXT").value, 0);
    ASSERT_EQ(dos_find_next().value, 0);
    EXPECT_STREQ(rec.name, "A.TXT");
    EXPECT_EQ(read_all("C:\\C.TXT"), "error 2");
    // Many names made and deleted: the listing closes up, nothing is lost.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(write_file(("C:\\T" + std::to_string(i)).c_str(), "t"), 1);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(dos_delete(("C:\\T" + std::to_string(i)).c_str()).value, 0);
    ASSERT_EQ(write_file("C:\\LAST.TXT", "l"), 1);
    EXPECT_EQ(found("C:\\*.*", 0), (std::vector<std::string>{"B.TXT", "A.TXT", "0.TXT", "LAST.TXT"}));
    EXPECT_EQ(read_all("C:\\a.txt"), "a");
}

TEST_F(DosFiles, AnAliasedDirectoryServesEveryCall) {
    dir("Long Directory Name/inner");
    put("Long Directory Name/file.txt", "in");
    ASSERT_EQ(dos_chdir("C:\\LONGDI~1").value, 0);
    char cwd[DOS_DIR_SIZE];
    dos_getcwd(3, cwd);
    EXPECT_STREQ(cwd, "LONGDI~1");
    EXPECT_EQ(read_all("FILE.TXT"), "in");
    EXPECT_EQ(found("C:\\LONGDI~1\\*.*", 0x10), (std::vector<std::string>{".", "..", "FILE.TXT", "INNER"}));
    EXPECT_EQ(dos_mkdir("C:\\LONGDI~1\\INNER\\MADE").value, 0);
    EXPECT_TRUE(fs::is_directory(host("Long Directory Name/inner/MADE")));
    EXPECT_EQ(dos_set_attributes("C:\\LONGDI~1\\FILE.TXT", DOS_ATTR_HIDDEN).value, 0);
    uint16_t attr = 0;
    EXPECT_EQ(dos_get_attributes("C:\\LONGDI~1\\FILE.TXT", &attr).value, 0);
    EXPECT_EQ(attr, DOS_ATTR_HIDDEN);
    EXPECT_EQ(dos_delete("C:\\LONGDI~1\\FILE.TXT").value, 0);
    EXPECT_FALSE(fs::exists(host("Long Directory Name/file.txt")));
    char path[256];
    ASSERT_EQ(dos_host_path("C:\\LONGDI~1\\INNER", path, sizeof path).value, 0);
    EXPECT_EQ(std::string(path), host("Long Directory Name/inner"));
}

TEST_F(DosFiles, NoPathLeadsOutsideItsDrive) {
    std::string outside = other_dir();
    std::ofstream(outside + "/SECRET.TXT") << "secret";
    dir("SUB");
    put("TOP.TXT", "top");
    put("SUB/IN.TXT", "in");
    ASSERT_EQ(symlink(outside.c_str(), host("OUT").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/SECRET.TXT").c_str(), host("FLINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), host("link to the outside").c_str()), 0);
    ASSERT_EQ(symlink("../../../../../../../..", host("UP").c_str()), 0);
    ASSERT_EQ(symlink(host("SUB").c_str(), host("INLINK").c_str()), 0);
    ASSERT_EQ(dos_mount('D', host("SUB").c_str()).value, 0);

    // Links that leave the drive are not there; one that stays inside is.
    EXPECT_EQ(found("C:\\*.*", 0x16), (std::vector<std::string>{"INLINK", "SUB", "TOP.TXT"}));
    EXPECT_EQ(read_all("C:\\INLINK\\IN.TXT"), "in");
    struct Case {
        const char* path;
        bool writable;   // names a new file inside the drive
    };
    const Case refused[] = {{"C:\\OUT\\SECRET.TXT", false}, {"C:\\FLINK.TXT", false},
                            {"C:\\LINKTO~1\\SECRET.TXT", false}, {"C:\\UP\\ETC\\PASSWD", false},
                            {"C:\\..\\..\\ETC\\PASSWD", false}, {"D:\\..\\TOP.TXT", true},
                            {"D:\\..\\..\\..\\TOP.TXT", true}};
    for (const Case& c : refused) {
        EXPECT_LT(dos_open(c.path, DOS_OPEN_READ).value, 0) << c.path;
        uint16_t attr;
        EXPECT_NE(dos_get_attributes(c.path, &attr).value, 0) << c.path;
        EXPECT_NE(dos_delete(c.path).value, 0) << c.path;
        EXPECT_NE(dos_set_attributes(c.path, 0).value, 0) << c.path;
        if (!c.writable) {
            EXPECT_LT(dos_open(c.path, DOS_OPEN_WRITE).value, 0) << c.path;
        }
    }
    EXPECT_EQ(dos_chdir("C:\\OUT").value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_mkdir("C:\\OUT\\NEW").value, -DOS_ERR_PATH_NOT_FOUND);
    int rc;
    found("C:\\OUT\\*.*", 0x16, &rc);
    EXPECT_EQ(rc, -DOS_ERR_PATH_NOT_FOUND);
    // What is inside one drive may be outside another.
    ASSERT_EQ(symlink(host("TOP.TXT").c_str(), host("SUB/UPLINK.TXT").c_str()), 0);
    test_time_passes(120);   // long enough for a listing to be kept between calls
    EXPECT_EQ(found("C:\\SUB\\*.*", 0), (std::vector<std::string>{"IN.TXT", "UPLINK.TXT"}));
    EXPECT_EQ(found("D:\\*.*", 0), (std::vector<std::string>{"IN.TXT"}));
    EXPECT_EQ(dos_open("D:\\UPLINK.TXT", DOS_OPEN_READ).value, -DOS_ERR_FILE_NOT_FOUND);
    // ".." at a drive's root stays at the root.
    EXPECT_EQ(read_all("D:\\..\\..\\IN.TXT"), "in");
    EXPECT_EQ(write_file("D:\\..\\NEW.TXT", "n"), 1);
    EXPECT_TRUE(fs::exists(host("SUB/NEW.TXT")));
    EXPECT_FALSE(fs::exists(host("NEW.TXT")));
    char path[256];
    ASSERT_EQ(dos_host_path("C:\\..\\..\\X", path, sizeof path).value, 0);
    EXPECT_EQ(std::string(path), host("X"));
    EXPECT_EQ(fs::file_size(outside + "/SECRET.TXT"), 6u);
    EXPECT_TRUE(fs::exists(outside + "/SECRET.TXT"));
}

TEST_F(DosFiles, AttributesRoundTrip) {
    put("F.TXT");
    put(".hidden");
    dir("D");
    uint16_t attr = 0;
    // Host files without stored bits: archive, hidden for a dot name.
    ASSERT_EQ(dos_get_attributes("C:\\F.TXT", &attr).value, 0);
    EXPECT_EQ(attr, DOS_ATTR_ARCHIVE);
    ASSERT_EQ(dos_get_attributes("C:\\D", &attr).value, 0);
    EXPECT_EQ(attr, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(found("C:\\HIDDEN~1", 0), std::vector<std::string>{});
    EXPECT_EQ(found("C:\\HIDDEN~1", DOS_ATTR_HIDDEN), std::vector<std::string>{"HIDDEN~1"});
    if (setxattr(host("F.TXT").c_str(), "user.kopel-probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";

    const uint16_t values[] = {0x27, 0x21, 0x02, 0x04, 0x20, 0x00, 0x01};
    for (uint16_t v : values) {
        ASSERT_EQ(dos_set_attributes("C:\\F.TXT", v).value, 0) << v;
        FindRecord rec;
        dos_set_dta(&rec);
        ASSERT_EQ(dos_find_first("C:\\F.TXT", 0x16).value, 0) << v;
        EXPECT_EQ(+rec.attrib, v);
        struct stat st;
        stat(host("F.TXT").c_str(), &st);
        EXPECT_EQ((st.st_mode & S_IWUSR) == 0, (v & DOS_ATTR_READONLY) != 0) << v;
    }
    // Read-only refuses writing and deleting, even to a privileged user.
    EXPECT_EQ(dos_open("C:\\F.TXT", DOS_OPEN_WRITE).value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(dos_delete("C:\\F.TXT").value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(read_all("C:\\F.TXT"), "x");
    ASSERT_EQ(dos_set_attributes("C:\\F.TXT", 0x22).value, 0);
    char stored[16] = {};
    ASSERT_GT(getxattr(host("F.TXT").c_str(), "user.DOSATTRIB", stored, sizeof stored - 1), 0);
    EXPECT_STREQ(stored, "0x22");
    EXPECT_EQ(dos_delete("C:\\F.TXT").value, 0);
    // A new file is archive, as under DOS.
    ASSERT_EQ(write_file("C:\\NEW.DAT", "abc"), 3);
    ASSERT_EQ(dos_get_attributes("C:\\NEW.DAT", &attr).value, 0);
    EXPECT_EQ(attr, DOS_ATTR_ARCHIVE);
}

uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }
uint16_t dos_date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }

TEST_F(DosFiles, DateAndTimeTakeEffectAtCloseAfterTheData) {
    struct Case {
        uint16_t time, date;
    };
    const Case cases[] = {{dos_time(0, 0, 0), dos_date(1980, 1, 1)},
                          {dos_time(13, 45, 58), dos_date(1994, 6, 30)},
                          {dos_time(23, 59, 58), dos_date(2107, 12, 31)},
                          {dos_time(12, 0, 0), dos_date(2024, 2, 29)}};
    for (const Case& c : cases) {
        int h = dos_open("C:\\STAMP.TXT", DOS_OPEN_WRITE).value;
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos_set_file_datetime(h, c.time, c.date).value, 0);
        ASSERT_EQ(dos_write(h, "data", 4).value, 4);
        uint16_t t = 0, d = 0;
        EXPECT_EQ(dos_get_file_datetime(h, &t, &d).value, 0);
        EXPECT_EQ(t, c.time);
        ASSERT_EQ(dos_close(h).value, 0);
        FindRecord rec;
        dos_set_dta(&rec);
        ASSERT_EQ(dos_find_first("C:\\STAMP.TXT", 0).value, 0);
        EXPECT_EQ(+rec.wr_time, c.time) << std::hex << c.date;
        EXPECT_EQ(+rec.wr_date, c.date) << std::hex << c.date;
        EXPECT_EQ(+rec.size, 4u);
    }
    // Host times as DOS shows them: before 1980 the first moment DOS knows,
    // after 2107 its last one; odd seconds round down.
    struct HostCase {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    const HostCase host_cases[] = {
        {1975, 6, 1, 12, 0, 0, dos_date(1980, 1, 1), 0},
        {2000, 6, 1, 12, 0, 7, dos_date(2000, 6, 1), dos_time(12, 0, 6)},
        {2107, 6, 15, 12, 0, 0, dos_date(2107, 6, 15), dos_time(12, 0, 0)},
        {2108, 1, 1, 0, 0, 0, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
        {2150, 7, 1, 8, 0, 0, dos_date(2107, 12, 31), dos_time(23, 59, 58)},
    };
    for (const HostCase& c : host_cases) {
        const std::string name = "T" + std::to_string(c.year) + ".TXT";
        put(name);
        struct tm tm{};
        tm.tm_year = c.year - 1900, tm.tm_mon = c.month - 1, tm.tm_mday = c.day;
        tm.tm_hour = c.hour, tm.tm_min = c.minute, tm.tm_sec = c.second, tm.tm_isdst = -1;
        const timespec stamp[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, host(name).c_str(), stamp, 0), 0) << c.year;
        FindRecord rec;
        dos_set_dta(&rec);
        ASSERT_EQ(dos_find_first(("C:\\" + name).c_str(), 0).value, 0) << c.year;
        EXPECT_EQ(+rec.wr_date, c.date) << c.year;
        EXPECT_EQ(+rec.wr_time, c.time) << c.year;
    }
}

// In a zone with summer time: an hour that comes twice keeps its time, one
// that is skipped comes out an hour later, as the C library takes them.
TEST_F(DosFiles, StampsInAZoneWithSummerTime) {
    if (access("/usr/share/zoneinfo/Europe/Amsterdam", R_OK) != 0) GTEST_SKIP() << "no zone files here";
    const char* saved = getenv("TZ");
    std::string old = saved ? saved : "";
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    struct Case {
        uint16_t time, date, shown;
    };
    const Case cases[] = {{dos_time(2, 30, 0), dos_date(2024, 10, 27), dos_time(2, 30, 0)},
                          {dos_time(2, 30, 0), dos_date(2024, 3, 31), dos_time(3, 30, 0)},
                          {dos_time(14, 0, 0), dos_date(2024, 7, 1), dos_time(14, 0, 0)}};
    for (const Case& c : cases) {
        int h = dos_open("C:\\SUMMER.TXT", DOS_OPEN_WRITE).value;
        ASSERT_GE(h, 0);
        dos_set_file_datetime(h, c.time, c.date);
        ASSERT_EQ(dos_close(h).value, 0);
        FindRecord rec;
        dos_set_dta(&rec);
        ASSERT_EQ(dos_find_first("C:\\SUMMER.TXT", 0).value, 0);
        EXPECT_EQ(+rec.wr_time, c.shown) << std::hex << c.date;
        EXPECT_EQ(+rec.wr_date, c.date);
    }
    if (saved) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The host's own entries of a directory, temporary ones included.
std::vector<std::string> host_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string temp_prefix_of(long pid) {
    char host_name[64] = "";
    gethostname(host_name, sizeof host_name - 1);
    std::string h = host_name[0] ? host_name : "host";
    for (char& c : h)
        if (c == '/' || c == '-') c = '_';
    return ".kopel-" + h + "-" + std::to_string(pid) + "-";
}

TEST_F(DosFiles, ANewFileTakesItsNameOnlyWhenCommitted) {
    put("OLD.TXT", "old");
    struct Case {
        const char* name;
        const char* before;   // contents under the name before the commit
        bool commit;
        const char* after;    // and afterwards ("error 2": none)
        size_t shown;         // host entries while it is written
    };
    // A file that replaces another is written under a temporary name
    // beside it; a new one under no name at all.
    const Case cases[] = {
        {"C:\\OLD.TXT", "old", true, "new", 2},
        {"C:\\FRESH.TXT", "error 2", true, "new", 1},
        {"C:\\OLD.TXT", "old", false, "old", 2},      // discarded: the old file stays
        {"C:\\GONE.TXT", "error 2", false, "error 2", 1},
    };
    for (const Case& c : cases) {
        put("OLD.TXT", "old");
        int h = dos_open_new(c.name).value;
        ASSERT_GE(h, 0) << c.name;
        ASSERT_EQ(dos_write(h, "new", 3).value, 3);
        EXPECT_EQ(read_all(c.name), c.before) << c.name;
        // The temporary file is beside it on the host, never in a listing.
        EXPECT_EQ(host_entries(root).size(), c.shown) << c.name;
        for (const std::string& n : found("C:\\*.*", 0x16)) EXPECT_EQ(n.find("KOPEL"), std::string::npos) << n;
        if (c.commit) {
            ASSERT_EQ(dos_set_file_datetime(h, dos_time(10, 20, 30), dos_date(2001, 2, 3)).value, 0);
            EXPECT_EQ(dos_commit(h).value, 0) << c.name;
        } else {
            EXPECT_EQ(dos_close(h).value, 0) << c.name;
        }
        EXPECT_EQ(read_all(c.name), c.after) << c.name;
        for (const std::string& n : host_entries(root)) EXPECT_NE(n[0], '.') << c.name << ": " << n << " left";
        if (c.commit) {
            FindRecord rec;
            dos_set_dta(&rec);
            ASSERT_EQ(dos_find_first(c.name, 0).value, 0);
            EXPECT_EQ(+rec.wr_date, dos_date(2001, 2, 3));
            EXPECT_EQ(+rec.size, 3u);
            // Archive and nothing else, as a new file is, with no stored
            // attribute to say so.
            EXPECT_EQ(+rec.attrib, DOS_ATTR_ARCHIVE);
            uint16_t attributes = 0;
            EXPECT_EQ(dos_get_attributes(c.name, &attributes).value, 0);
            EXPECT_EQ(attributes, DOS_ATTR_ARCHIVE);
            EXPECT_LT(getxattr(host(c.name + 3).c_str(), "user.DOSATTRIB", nullptr, 0), 0);
        }
        fs::remove(host("FRESH.TXT"));
    }
    // Refused as an ordinary open refuses: a directory, a read-only file, a
    // wildcard; a host entry DOS does not see is never replaced.
    dir("SUB");
    put("RO.TXT");
    fs::permissions(host("RO.TXT"), fs::perms::owner_read);
    ASSERT_EQ(symlink("/etc/hostname", host("LINK.TXT").c_str()), 0);
    for (const char* bad : {"C:\\SUB", "C:\\RO.TXT", "C:\\*.TXT", "C:\\NODIR\\X.TXT", "C:\\LINK.TXT"})
        EXPECT_LT(dos_open_new(bad).value, 0) << bad;
    fs::permissions(host("RO.TXT"), fs::perms::owner_all);
}

TEST_F(DosFiles, AFileRemovedBeforeItsCommitIsAFailureAndLeavesNoName) {
    // A file that replaces another, written under a temporary name:
    // removed, and once more exchanged for another file of the same name.
    put("VICTIM.TXT", "old");
    int h = dos_open_new("C:\\VICTIM.TXT").value;
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "data", 4).value, 4);
    auto temp_of = [&] {
        for (const std::string& n : host_entries(root))
            if (n != "VICTIM.TXT") return n;
        return std::string();
    };
    std::string temp = temp_of();
    ASSERT_FALSE(temp.empty());
    fs::remove(host(temp));
    EXPECT_LT(dos_commit(h).value, 0);
    EXPECT_EQ(read_all("C:\\VICTIM.TXT"), "old");
    h = dos_open_new("C:\\VICTIM.TXT").value;
    ASSERT_GE(h, 0);
    temp = temp_of();
    ASSERT_FALSE(temp.empty());
    fs::remove(host(temp));
    put(temp, "someone else's");
    EXPECT_LT(dos_commit(h).value, 0);
    EXPECT_EQ(read_all("C:\\VICTIM.TXT"), "old");
    // A new file, written under no name: a file that appears under its
    // name meanwhile is not replaced.
    h = dos_open_new("C:\\NEW.TXT").value;
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "data", 4).value, 4);
    put("NEW.TXT", "someone else's");
    EXPECT_LT(dos_commit(h).value, 0);
    EXPECT_EQ(fs::file_size(host("NEW.TXT")), std::strlen("someone else's"));
}

// A temporary file is stale when no program holds its lock, whatever its
// name says: the process id in it may belong to another program by now,
// or come from another host or from before a reboot.
TEST_F(DosFiles, TemporaryFilesThatNobodyHoldsAreClearedByTheNextOne) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    dir("SUB");
    const std::string dead = temp_prefix_of(child) + "1.part";
    const std::string live_id = temp_prefix_of(getppid()) + "1.part";   // its id: a program that runs
    const std::string other_host = ".kopel-elsewhere-" + std::to_string(getpid()) + "-1.part";
    const std::string held = temp_prefix_of(getppid()) + "2.part";
    for (const std::string& name : {dead, live_id, other_host, held, "SUB/" + dead}) put(name, "partial");
    // A writer that holds its temporary, in a process of its own.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(host(held).c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    int h = dos_open_new("C:\\NEXT.TXT").value;
    ASSERT_GE(h, 0);
    EXPECT_FALSE(fs::exists(host(dead)));
    EXPECT_FALSE(fs::exists(host(live_id))) << "a living process id keeps no temporary of nobody's";
    EXPECT_FALSE(fs::exists(host(other_host)));
    EXPECT_TRUE(fs::exists(host(held))) << "a temporary being written was removed";
    EXPECT_TRUE(fs::exists(host("SUB/" + dead))) << "only the directory worked in is cleared";
    EXPECT_EQ(dos_commit(h).value, 0);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // A new name comes after those already listed.
    EXPECT_EQ(found("C:\\*.*", 0x16), std::vector<std::string>({"SUB", "NEXT.TXT"}));
}

// The sweep deletes only what this program's writers leave: a name of
// their exact form, a file of this user with one name.  A user's own file
// that only looks like one stays, and is no temporary to a listing either.
TEST_F(DosFiles, TheSweepLeavesFilesThatAreNotThisProgramsTemporaries) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string stale = temp_prefix_of(child) + "1.part";
    const std::vector<std::string> users = {".kopel-notes.part", ".kopel-a-b.part", ".kopel-host-12-x.part",
                                            ".kopel--12-1.part", ".kopel-host-12-.part", ".kopel-host-12-3.part.bak"};
    for (const std::string& name : users) put(name, "mine");
    put(stale, "partial");
    // A temporary's form, but with a second name: someone keeps it.
    const std::string linked = temp_prefix_of(child) + "2.part";
    put(linked, "kept");
    ASSERT_EQ(link(host(linked).c_str(), host("KEPT.TXT").c_str()), 0);
    // One of another user, where this test may give it away.
    const std::string foreign = temp_prefix_of(child) + "3.part";
    put(foreign, "theirs");
    const bool given_away = geteuid() == 0 && chown(host(foreign).c_str(), 65534, 65534) == 0;
    int h = dos_open_new("C:\\NEXT.TXT").value;
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_commit(h).value, 0);
    EXPECT_FALSE(fs::exists(host(stale)));
    for (const std::string& name : users) EXPECT_TRUE(fs::exists(host(name))) << name;
    EXPECT_TRUE(fs::exists(host(linked))) << "a temporary with a second name was deleted";
    if (given_away) {
        EXPECT_TRUE(fs::exists(host(foreign))) << "another user's temporary was deleted";
    }
    std::vector<std::string> shown = found("C:\\*.*", 0x16);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "NEXT.TXT"), 1);
    EXPECT_EQ(shown.size(), users.size() + 2) << "a user's file is hidden as a temporary";
}

// Every temporary file of a directory, below dir.
std::vector<std::string> temps_below(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(".kopel-", 0) == 0) out.push_back(it->path().string());
    return out;
}

// A file being written whose directory is moved (inside the drive or out
// of it) before the close: it does not take its name in the moved
// directory, and its temporary goes, at the close as at the program's end.
TEST_F(DosFiles, AHalfFileGoesWhereverItsDirectoryWasMoved) {
    const std::string outside = other_dir();
    for (int i = 0; i < 8; ++i) {
        const bool deep = i & 4, out_of_drive = i & 2, at_exit = i & 1;
        SCOPED_TRACE(std::string(out_of_drive ? "moved out of the drive" : "moved in the drive") +
                     (at_exit ? ", program ends" : ", file closed") + (deep ? ", two levels down" : ""));
        const std::string sub = deep ? "TOP/SUB" : "SUB";
        dir(sub);
        int h = dos_open_new(deep ? "C:\\TOP\\SUB\\F.TXT" : "C:\\SUB\\F.TXT").value;
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_write(h, "data", 4).value, 4);
        const std::string moved = out_of_drive ? outside + "/SUB" : host("SUB2");
        fs::rename(host(sub), moved);
        if (at_exit) {
            dos_unmount_all();
            ASSERT_EQ(dos_mount('C', root.c_str()).value, 0);
        } else {
            EXPECT_LT(dos_commit(h).value, 0) << "the file took its name in a directory moved away";
        }
        EXPECT_EQ(temps_below(moved), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(moved + "/F.TXT"));
        fs::remove_all(moved);
    }
}

// A file that replaces a set-user-ID (or set-group-ID, or sticky) one keeps
// its permissions, but not those bits; nor does one written in place.
TEST_F(DosFiles, NoReceivedFileCarriesSetUserIdBits) {
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced at the close" : "written in place");
        put("PROG", "old program");
        ASSERT_EQ(chmod(host("PROG").c_str(), 07755), 0);
        int h = replaced ? dos_open_new("C:\\PROG").value : dos_open("C:\\PROG", DOS_OPEN_WRITE).value;
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_write(h, "sender's", 8).value, 8);
        EXPECT_EQ(replaced ? dos_commit(h).value : dos_close(h).value, 0);
        struct stat st;
        ASSERT_EQ(stat(host("PROG").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        fs::remove(host("PROG"));
    }
}

// Before dos_commit returns, the file's data is synced while it is still
// under its temporary name, and then its directory with the new name in it.
struct SyncSeen {
    bool directory;
    ino_t ino;          // what the synced descriptor is
    bool named;         // the file's name existed at that moment
};
std::vector<SyncSeen> syncs_seen;
std::string sync_watched;

void note_sync(int fd, bool directory) {
    struct stat st{};
    fstat(fd, &st);
    syncs_seen.push_back({directory, st.st_ino, fs::exists(sync_watched)});
}

TEST_F(DosFiles, AFileIsOnTheDiskBeforeItsCloseReturns) {
    dir("SUB");
    sync_watched = host("SUB/F.TXT");
    struct stat sub;
    ASSERT_EQ(stat(host("SUB").c_str(), &sub), 0);
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "syncs off");
        dos_set_durable(durable);
        syncs_seen.clear();
        dos_observe_syncs(note_sync);
        int h = dos_open_new("C:\\SUB\\F.TXT").value;
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_write(h, "data", 4).value, 4);
        EXPECT_EQ(dos_commit(h).value, 0);
        struct stat file;
        ASSERT_EQ(stat(sync_watched.c_str(), &file), 0);
        dos_observe_syncs(nullptr);
        dos_set_durable(true);
        if (!durable) {
            EXPECT_TRUE(syncs_seen.empty());
            continue;
        }
        ASSERT_EQ(syncs_seen.size(), 2u);
        EXPECT_FALSE(syncs_seen[0].directory);
        EXPECT_EQ(syncs_seen[0].ino, file.st_ino);
        EXPECT_FALSE(syncs_seen[0].named) << "the data was synced after the file took its name";
        EXPECT_TRUE(syncs_seen[1].directory);
        EXPECT_EQ(syncs_seen[1].ino, sub.st_ino);
        EXPECT_TRUE(syncs_seen[1].named);
    }
}

// A directory made anew is on the disk, its name synced into its parent,
// before it is reported made: a file received into it is whole after a
// power cut only if the directories on its way are there too.  The host
// calls in their order, as the table sees them.
std::vector<std::string> calls_seen;
DosHostCalls calls_real{};

std::string inode_name(ino_t ino, const std::string& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0 && st.st_ino == ino) return e.path().filename().string();
    }
    struct stat st;
    return stat(root.c_str(), &st) == 0 && st.st_ino == ino ? "(root)" : "?";
}

TEST_F(DosFiles, ADirectoryMadeIsSyncedIntoItsParentBeforeItIsReported) {
    dos_host_calls_restore();
    calls_real = dos_host_calls();
    calls_seen.clear();
    static std::vector<ino_t> synced;
    synced.clear();
    dos_host_calls().mkdirat = [](int dir, const char* path, mode_t mode) {
        calls_seen.push_back(std::string("mkdirat ") + path);
        return calls_real.mkdirat(dir, path, mode);
    };
    dos_host_calls().fsync = [](int fd) {
        struct stat st{};
        fstat(fd, &st);
        calls_seen.push_back("fsync #" + std::to_string(synced.size()));
        synced.push_back(st.st_ino);
        return calls_real.fsync(fd);
    };
    ASSERT_EQ(dos_mkdir("C:\\NEWD").value, 0);
    ASSERT_EQ(dos_mkdir("C:\\NEWD\\SUB").value, 0);
    int h = dos_open_new("C:\\NEWD\\SUB\\F.TXT").value;
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "data", 4).value, 4);
    EXPECT_EQ(dos_commit(h).value, 0);
    dos_host_calls_restore();
    std::string order;
    for (const std::string& call : calls_seen) {
        std::string shown = call;
        if (call.rfind("fsync #", 0) == 0) shown = "fsync " + inode_name(synced[std::stoul(call.substr(7))], root);
        order += shown + "\n";
    }
    EXPECT_EQ(order, "mkdirat NEWD\nfsync (root)\nmkdirat SUB\nfsync NEWD\nfsync F.TXT\nfsync SUB\n");
}

TEST_F(DosFiles, SearchMaskRule) {
    put("NORMAL.TXT");
    put("RO.TXT");
    put("HID.TXT");
    put("SYS.TXT");
    dir("DIR");
    dir("HIDDIR");
    ASSERT_EQ(dos_set_attributes("C:\\RO.TXT", 0x21).value, 0);
    ASSERT_EQ(dos_set_attributes("C:\\HID.TXT", 0x22).value, 0);
    ASSERT_EQ(dos_set_attributes("C:\\SYS.TXT", 0x24).value, 0);
    ASSERT_EQ(dos_set_attributes("C:\\HIDDIR", 0x02).value, 0);
    uint16_t a = 0;
    ASSERT_EQ(dos_get_attributes("C:\\HIDDIR", &a).value, 0);
    if (a != (DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN)) GTEST_SKIP() << "no user extended attributes here";
    struct Case {
        uint16_t mask;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {0x00, {"NORMAL.TXT", "RO.TXT"}},
        {0x01, {"NORMAL.TXT", "RO.TXT"}},
        {0x02, {"NORMAL.TXT", "RO.TXT", "HID.TXT"}},
        {0x04, {"NORMAL.TXT", "RO.TXT", "SYS.TXT"}},
        {0x10, {"NORMAL.TXT", "RO.TXT", "DIR"}},
        {0x12, {"NORMAL.TXT", "RO.TXT", "HID.TXT", "DIR", "HIDDIR"}},
        {0x17, {"NORMAL.TXT", "RO.TXT", "HID.TXT", "SYS.TXT", "DIR", "HIDDIR"}},
        {0x08, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> v = found("C:\\*.*", c.mask);
        EXPECT_EQ(std::set<std::string>(v.begin(), v.end()), c.names) << "mask " << c.mask;
    }
}

TEST(DosWildcards, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "FOO.TXT", true},        {"*.*", "FOO", true},          {"*", "FOO", true},
        {"*", "FOO.TXT", false},         {"*.", "FOO", true},           {"*.", "FOO.TXT", false},
        {"F?O.TXT", "FOO.TXT", true},    {"FOO?.TXT", "FOO.TXT", true}, {"FOO??.T??", "FOO.T", true},
        {"F?.TXT", "FOO.TXT", false},    {"?OO", "FOO", true},          {"?FOO", "FOO", false},
        {"*.T*", "FOO.TXT", true},       {"*.T", "FOO.TXT", false},     {"FO*X.TXT", "FOO.TXT", true},
        {"*.?", "FOO.C", true},          {"*.?", "FOO.TX", false},      {"????????.???", "LONGNAME.TXT", true},
        {"???????.???", "LONGNAME.TXT", false}, {"foo.txt", "FOO.TXT", true}, {"FOO.TXT", "FOO.TXU", false},
        {"LONG*", "LONGFI~1.TXT", false}, {"LONG*.*", "LONGFI~1.TXT", true},
    };
    for (const Case& c : cases) {
        FcbName p, n;
        bool cut;
        ASSERT_TRUE(dos_parse_name(c.pattern, std::strlen(c.pattern), true, p, &cut)) << c.pattern;
        ASSERT_TRUE(dos_parse_name(c.name, std::strlen(c.name), false, n, &cut)) << c.name;
        EXPECT_EQ(dos_fcb_match(p, n), c.match) << c.pattern << " ~ " << c.name;
    }
    const char* invalid[] = {"", "A.B.C", ".TXT", "A|B", "A B", "A+B", "A\"B"};
    for (const char* s : invalid) {
        FcbName f;
        bool cut;
        EXPECT_FALSE(dos_parse_name(s, std::strlen(s), true, f, &cut)) << s;
    }
}

TEST_F(DosFiles, SearchesAnswerErrorsAsDosDoes) {
    dir("SUB");
    put("SUB/A.TXT");
    put("B.DAT");
    int rc;
    found("C:\\*.TXT", 0x16, &rc);
    EXPECT_EQ(rc, -DOS_ERR_FILE_NOT_FOUND);
    found("C:\\NOWHERE\\*.*", 0x16, &rc);
    EXPECT_EQ(rc, -DOS_ERR_PATH_NOT_FOUND);
    found("C:\\B.DAT\\*.*", 0x16, &rc);
    EXPECT_EQ(rc, -DOS_ERR_PATH_NOT_FOUND);
    found("Q:\\*.*", 0x16, &rc);
    EXPECT_EQ(rc, -DOS_ERR_PATH_NOT_FOUND);
    // "." and ".." are there in a subdirectory when directories are asked for.
    EXPECT_EQ(found("C:\\SUB\\*.*", 0x10), (std::vector<std::string>{".", "..", "A.TXT"}));
    EXPECT_EQ(found("C:\\SUB\\*.*", 0), (std::vector<std::string>{"A.TXT"}));
    FindRecord rec;
    dos_set_dta(&rec);
    ASSERT_EQ(dos_find_first("C:\\SUB\\A.TXT", 0).value, 0);
    EXPECT_EQ(dos_find_next().value, -DOS_ERR_NO_MORE_FILES);
    EXPECT_EQ(dos_find_next().value, -DOS_ERR_NO_MORE_FILES);
    // A record that holds no search ends at once.
    FindRecord blank{};
    dos_set_dta(&blank);
    EXPECT_EQ(dos_find_next().value, -DOS_ERR_NO_MORE_FILES);
}

TEST_F(DosFiles, SeveralSearchesRunAtOnce) {
    dir("A");
    dir("B");
    for (const char* f : {"A/1", "A/2", "A/3", "B/X", "B/Y"}) put(f);
    FindRecord ra, rb, rc;
    std::vector<std::string> a, b, c;
    dos_set_dta(&ra);
    ASSERT_EQ(dos_find_first("C:\\A\\*.*", 0).value, 0);
    a.push_back(ra.name);
    dos_set_dta(&rb);
    ASSERT_EQ(dos_find_first("C:\\B\\*.*", 0).value, 0);
    b.push_back(rb.name);
    dos_set_dta(&rc);
    ASSERT_EQ(dos_find_first("C:\\A\\*.*", 0).value, 0);
    c.push_back(rc.name);
    for (bool more = true; more;) {
        more = false;
        for (auto [rec, out] : {std::pair{&ra, &a}, std::pair{&rb, &b}, std::pair{&rc, &c}}) {
            dos_set_dta(rec);
            if (dos_find_next().value == 0) {
                out->push_back(rec->name);
                more = true;
            }
        }
    }
    EXPECT_EQ(a, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(b, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(c, a);

    // A search stays alive while a big tree is searched below it.
    dos_set_dta(&ra);
    ASSERT_EQ(dos_find_first("C:\\A\\*.*", 0).value, 0);
    for (int i = 0; i < 1100; ++i) dir("MANY/D" + std::to_string(i));
    for (int i = 0; i < 1100; ++i) {
        int rc;
        found(("C:\\MANY\\D" + std::to_string(i) + "\\*.*").c_str(), 0x10, &rc);
        ASSERT_EQ(rc, 0);
    }
    dos_set_dta(&ra);
    ASSERT_EQ(dos_find_next().value, 0);
    EXPECT_STREQ(ra.name, "2");
}

TEST_F(DosFiles, InvalidDrivesAndBadPathsFailCleanly) {
    uint16_t free_c = 1, bps = 1, total = 1;
    EXPECT_EQ(dos_get_free_space(17, &free_c, &bps, &total).value, -DOS_ERR_INVALID_DRIVE);
    char cwd[DOS_DIR_SIZE] = "junk";
    EXPECT_EQ(dos_getcwd(17, cwd).value, -DOS_ERR_INVALID_DRIVE);
    EXPECT_STREQ(cwd, "");
    EXPECT_EQ(dos_open("Q:\\A.TXT", DOS_OPEN_READ).value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_open("Q:\\A.TXT", DOS_OPEN_WRITE).value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir("Q:\\").value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_mkdir("Q:\\NEW").value, -DOS_ERR_PATH_NOT_FOUND);
    dos_set_current_drive(16);
    EXPECT_EQ(dos_get_current_drive(), 2);

    put("F.TXT");
    EXPECT_EQ(dos_open("C:\\MISSING.TXT", DOS_OPEN_READ).value, -DOS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_open("C:\\NODIR\\F.TXT", DOS_OPEN_WRITE).value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_open("C:\\*.TXT", DOS_OPEN_WRITE).value, -DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_open("C:\\", DOS_OPEN_READ).value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(dos_mkdir("C:\\F.TXT").value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(dos_delete("C:\\MISSING.TXT").value, -DOS_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_read(99, cwd, 1).value, -DOS_ERR_INVALID_HANDLE);
    EXPECT_EQ(dos_close(-1).value, -DOS_ERR_INVALID_HANDLE);

    std::string longest(300, 'A');
    EXPECT_EQ(dos_open(("C:\\" + longest).c_str(), DOS_OPEN_WRITE).value, -DOS_ERR_PATH_NOT_FOUND);
    std::string deep = "C:";
    for (int i = 0; i < 60; ++i) deep += "\\D";
    EXPECT_EQ(dos_chdir(deep.c_str()).value, -DOS_ERR_PATH_NOT_FOUND);
    char small[8];
    EXPECT_NE(dos_host_path("C:\\F.TXT", small, sizeof small).value, 0);

    // A directory path is held to DOS's 63 characters.
    std::string chain = "C:";
    int made = 0;
    for (; made < 40; ++made) {
        chain += "\\DIRNAME";
        if (dos_mkdir(chain.c_str()).value != 0) break;
    }
    EXPECT_EQ(made, 8);
    EXPECT_EQ(dos_chdir(chain.substr(0, chain.size() - 8).c_str()).value, 0);
    ASSERT_EQ(dos_getcwd(3, cwd).value, 0);
    EXPECT_EQ(std::strlen(cwd), 63u);

    std::vector<int> handles;
    int h;
    while ((h = dos_open("C:\\F.TXT", DOS_OPEN_READ).value) >= 0 && handles.size() < 1000) handles.push_back(h);
    EXPECT_EQ(h, -DOS_ERR_TOO_MANY_OPEN);
    EXPECT_GE(handles.size(), 15u);
    for (int x : handles) EXPECT_EQ(dos_close(x).value, 0);
}

TEST_F(DosFiles, DirectoriesAndTheDriveOfEachPath) {
    ASSERT_EQ(dos_mkdir("C:\\WORK").value, 0);
    EXPECT_TRUE(fs::is_directory(host("WORK")));
    std::string d_root = fs::canonical(other_dir()).string();
    ASSERT_EQ(dos_mount('D', d_root.c_str()).value, 0);
    ASSERT_EQ(dos_mkdir("D:\\TREE").value, 0);
    // A full path sets that drive's directory and leaves the current drive.
    ASSERT_EQ(dos_chdir("D:\\TREE").value, 0);
    EXPECT_EQ(dos_get_current_drive(), 2);
    char cwd[64];
    ASSERT_EQ(dos_getcwd(4, cwd).value, 0);
    EXPECT_STREQ(cwd, "TREE");
    ASSERT_EQ(dos_getcwd(0, cwd).value, 0);
    EXPECT_STREQ(cwd, "");
    ASSERT_EQ(write_file("D:HERE.TXT", "h"), 1);
    EXPECT_TRUE(fs::exists(d_root + "/TREE/HERE.TXT"));
    ASSERT_EQ(dos_chdir("D:..").value, 0);
    ASSERT_EQ(dos_getcwd(4, cwd).value, 0);
    EXPECT_STREQ(cwd, "");
    ASSERT_EQ(dos_chdir("D:\\TREE").value, 0);
    EXPECT_EQ(dos_rmdir("D:\\TREE").value, -DOS_ERR_CURRENT_DIRECTORY);
    dos_chdir("D:\\");
    EXPECT_EQ(dos_rmdir("D:\\TREE").value, -DOS_ERR_ACCESS_DENIED);   // not empty
    EXPECT_EQ(dos_delete("D:\\TREE\\HERE.TXT").value, 0);
    EXPECT_EQ(dos_rmdir("D:\\TREE").value, 0);
    EXPECT_FALSE(fs::exists(d_root + "/TREE"));
    dos_set_current_drive(3);
    EXPECT_EQ(dos_get_current_drive(), 3);
}

TEST_F(DosFiles, FreeSpaceOfALargeDisk) {
    uint16_t free_c = 0, bps = 0, total = 0;
    uint16_t spc = dos_get_free_space(0, &free_c, &bps, &total).value;
    EXPECT_EQ(bps, 512);
    EXPECT_TRUE(spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64) << spc;
    EXPECT_LE(free_c, total);
    EXPECT_EQ(dos_get_free_space(3, &free_c, &bps, &total).value, spc);
}

// On a small file system of its own (a private mount in a child process):
// the free space DOS reports, and writes that meet the full disk.
TEST(DosFullDisk, WritesWhatFitsAndReportsNoFreeSpace) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string made = fs::temp_directory_path().string() + "/kopel-small-XXXXXX";
        char* dir = mkdtemp(made.data());
        if (!dir) _exit(77);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir, "tmpfs", 0, "size=256k") != 0) {
            rmdir(dir);
            _exit(77);
        }
        int fail = 0;
        test_platform_reset();
        dos_mount('E', dir);
        uint16_t free_c = 0, bps = 0, total = 0;
        uint16_t spc = dos_get_free_space(5, &free_c, &bps, &total).value;
        if (spc != 1 || bps != 512 || total != 512 || free_c < 500) fail |= 1;
        int h = dos_open("E:\\BIG.DAT", DOS_OPEN_WRITE).value;
        static char block[4096];
        long written = 0;
        int n = 0;
        while (h >= 0 && (n = dos_write(h, block, sizeof block).value) == static_cast<int>(sizeof block)) written += n;
        if (h < 0 || n < 0 || n >= static_cast<int>(sizeof block)) fail |= 2;
        written += n;
        if (dos_close(h).value != 0) fail |= 4;
        dos_get_free_space(5, &free_c, &bps, &total);
        if (free_c != 0) fail |= 8;
        struct stat st;
        if (stat((std::string(dir) + "/BIG.DAT").c_str(), &st) != 0 || st.st_size != written) fail |= 16;
        // The drive still holds the directory open: detached at once all
        // the same, so that the directory it was mounted on can go.
        umount2(dir, MNT_DETACH);
        rmdir(dir);
        _exit(fail);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
}

// Host calls that fail: each call answers as DOS would and names the host
// call that failed with the host's reason, which no later call changes; a
// file that did not take its name leaves nothing under it, nor a temporary
// beside it.
TEST_F(DosFiles, HostFailuresNameTheirCallAndReason) {
    struct Case {
        HostCall kind;
        int nth, error;
        int open, first_write, second_write, commit;   // what each call returns
        const char* reason;                            // of the first call that failed or fell short
        const char* left;                              // what C:\NEW.TXT holds afterwards
    };
    const Case cases[] = {
        {HostCall::Create, 1, ENOSPC, -5, 0, 0, 0, "creation of the file: No space left on device", "error 2"},
        {HostCall::Create, 1, EACCES, -5, 0, 0, 0, "creation of the file: Permission denied", "error 2"},
        {HostCall::Write, 1, EIO, 0, -5, -5, 0, "write of the file: Input/output error", "error 2"},
        // The full disk: what fitted, then the file goes.
        {HostCall::Write, 2, ENOSPC, 0, 4, 0, 0, "write of the file: No space left on device", "error 2"},
        {HostCall::Write, 2, EIO, 0, 4, -5, 0, "write of the file: Input/output error", "error 2"},
        {HostCall::Sync, 1, EIO, 0, 4, 4, -5, "sync of the data: Input/output error", "error 2"},
        // Once the file has its name, a failure leaves it there, not known
        // to be on the disk.
        {HostCall::Sync, 2, EIO, 0, 4, 4, -5, "sync of the directory: Input/output error", "datamore"},
        {HostCall::Close, 1, EIO, 0, 4, 4, -5, "close of the file: Input/output error", "datamore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fail_host_call(c.kind, c.nth, c.error);
        DosResult failed{};
        auto keep = [&failed](const DosResult& r) {
            if (r.host_errno != 0 && failed.host_errno == 0) failed = r;
            return r.value;
        };
        int h = keep(dos_open_new("C:\\NEW.TXT"));
        if (c.open < 0) {
            EXPECT_EQ(h, c.open);
        } else {
            ASSERT_GE(h, 0);
            EXPECT_EQ(keep(dos_write(h, "data", 4)), c.first_write);
            EXPECT_EQ(keep(dos_write(h, "more", 4)), c.second_write);
            if (c.commit < 0) EXPECT_EQ(keep(dos_commit(h)), c.commit);
            else EXPECT_EQ(dos_close(h).value, 0);   // a file that did not arrive whole is dropped
        }
        // Later calls, failing for reasons of their own, leave it as it was.
        errno = ENOTTY;
        EXPECT_EQ(dos_open("C:\\NONE.TXT", DOS_OPEN_READ).value, -DOS_ERR_FILE_NOT_FOUND);
        if (c.error == ENOSPC) {
            uint16_t free_c = 1, bps = 0, total = 0;
            dos_get_free_space(0, &free_c, &bps, &total);
            EXPECT_EQ(free_c, 0);
        }
        EXPECT_EQ(failed.host_errno, c.error);
        char reason[DOS_REASON_SIZE];
        EXPECT_STREQ(dos_host_reason(failed, reason, sizeof reason), c.reason);
        dos_host_calls_restore();
        EXPECT_EQ(read_all("C:\\NEW.TXT"), c.left);
        dos_delete("C:\\NEW.TXT");
        EXPECT_EQ(host_entries(root), std::vector<std::string>{});
    }
    // A directory on a full disk, and a failure of the services' own rule
    // (a name already taken), which names no host call.
    fail_host_call(HostCall::MakeDir, 1, ENOSPC);
    const DosResult full = dos_mkdir("C:\\SUB");
    dos_host_calls_restore();
    dir("SUB");
    const DosResult taken = dos_mkdir("C:\\SUB");
    EXPECT_EQ(full.value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(full.host_errno, ENOSPC);
    EXPECT_STREQ(full.host_call, "creation of the directory");
    EXPECT_EQ(taken.value, -DOS_ERR_ACCESS_DENIED);
    EXPECT_EQ(taken.host_errno, 0);
    char reason[DOS_REASON_SIZE];
    EXPECT_STREQ(dos_host_reason(taken, reason, sizeof reason), "");
}

}  // namespace

// Names from the other computer: an alias never leads to the entry it
// stands for.  What is made under it is made beside that entry, which takes
// another alias, and the existence answers agree.
TEST_F(DosFiles, UnderExactNamesAnAliasNamesNothing) {
    struct Case {
        const char* present;       // host entry there before
        bool directory;
        const char* name;          // the DOS name that arrives
        bool exists;               // what a search and the attributes say
        const char* written;       // the host entry that takes the new contents
        const char* present_as;    // the DOS name of the old entry afterwards
    };
    const Case cases[] = {
        {"quarterly budget.txt", false, "QUARTE~1.TXT", false, "QUARTE~1.TXT", "QUARTE~2.TXT"},
        {"REPORT.TXT", false, "REPORT.TXT", true, "REPORT.TXT", "REPORT.TXT"},
        {"report.txt", false, "REPORT.TXT", true, "report.txt", "REPORT.TXT"},
        {"report.txt", false, "report.txt", true, "report.txt", "REPORT.TXT"},
        {"quarterly budget.txt", false, "quarterly budget.txt", true, "quarterly budget.txt", "QUARTE~1.TXT"},
        {"quarterly reports", true, "QUARTE~1", false, "QUARTE~1", "QUARTE~2"},
        {"Docs", true, "DOCS", true, "Docs", "DOCS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.present) + " <- " + c.name);
        // A fresh start: aliases are kept while the program runs.
        dos_unmount_all();
        for (const std::string& n : host_entries(root)) fs::remove_all(host(n));
        ASSERT_EQ(dos_mount('C', root.c_str()).value, 0);
        if (c.directory) dir(c.present);
        else put(c.present, "old");
        const std::string present_dos = std::string("C:\\") + c.present_as;
        dos_set_exact_names(true);
        const std::string path = std::string("C:\\") + c.name;
        FindRecord rec;
        dos_set_dta(&rec);
        EXPECT_EQ(dos_find_first(path.c_str(), 0x16).value, c.exists ? 0 : -DOS_ERR_FILE_NOT_FOUND);
        uint16_t attributes = 0;
        EXPECT_EQ(dos_get_attributes(path.c_str(), &attributes).value, c.exists ? 0 : -DOS_ERR_FILE_NOT_FOUND);
        if (c.directory) {
            EXPECT_EQ(dos_mkdir(path.c_str()).value, c.exists ? -DOS_ERR_ACCESS_DENIED : 0);
            EXPECT_TRUE(fs::is_directory(host(c.written)));
        } else {
            int h = dos_open_new(path.c_str()).value;
            ASSERT_GE(h, 0);
            ASSERT_EQ(dos_write(h, "new", 3).value, 3);
            ASSERT_EQ(dos_commit(h).value, 0);
            std::ifstream in(host(c.written));
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(got, "new");
            if (std::strcmp(c.written, c.present) != 0) {
                std::ifstream old(host(c.present));
                std::string kept((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
                EXPECT_EQ(kept, "old");
            }
        }
        EXPECT_EQ(host_entries(root).size(), std::strcmp(c.written, c.present) == 0 ? 1u : 2u);
        dos_set_exact_names(false);
        // The old entry under its (new) DOS name, and the name that arrived
        // leads to what was made under it.
        std::vector<std::string> names = found("C:\\*.*", 0x16);
        EXPECT_TRUE(contains(names, c.present_as));
        if (!c.directory) {
            EXPECT_EQ(read_all(present_dos.c_str()), std::strcmp(c.written, c.present) == 0 ? "new" : "old");
            EXPECT_EQ(read_all(path.c_str()), "new");
        }
    }
}
