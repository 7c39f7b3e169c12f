/*
 * Checks walk_next, which hands out a directory tree one entry per call and keeps its place
 * between calls. The helper walk starts a walk, passes a mode back for each entry and collects the
 * entries until the end is reported; paths then turns them into sorted, tagged strings, as the
 * order within a directory is up to the host. Tests about order, counts or path lengths look at
 * the unsorted entries instead. The fixture gives each test a fresh scratch drive C: to build its
 * tree on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "transfer/tree_walker.h"

namespace {

// One reported entry: an ENTRY_ value and the path relative to the base of the walk.
struct Entry {
    int kind;
    std::string path;
};

// Walks to the end; choose(entry) gives the mode after each entry.
template <typename Choose>
std::vector<Entry> walk(const char* base, const char* pattern, Choose choose) {
    std::vector<Entry> out;
    int kind = -1;
    char rel[PATH_SIZE];
    FindRecord rec{};
    // The 1 starts a new walk; the calls in the loop pass 0 to go on with it. The mode given there
    // concerns the entry reported last, so choose gets out.back().
    int more = walk_next(base, pattern, 1, WALK_DESCEND, &kind, rel, &rec);
    while (more) {
        out.push_back({kind, rel});
        EXPECT_LT(out.size(), 1000u) << "the walk does not end";
        // The expectation above does not stop the loop, so a walk without an end is broken off
        // here.
        if (out.size() >= 1000) break;
        more = walk_next(base, pattern, 0, choose(out.back()), &kind, rel, &rec);
    }
    // The call that ends a walk must also set the kind and empty the path, and not leave the last
    // entry standing.
    EXPECT_EQ(kind, ENTRY_END);
    EXPECT_STREQ(rel, "");
    return out;
}

std::vector<Entry> walk_all(const char* base, const char* pattern) {
    return walk(base, pattern, [](const Entry&) { return WALK_DESCEND; });
}

// Tags directories "D ", files "F " and any other kind "L ", then sorts, so directories come
// first: "D SUB" stands before "F A.TXT".
std::vector<std::string> paths(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back((e.kind == ENTRY_DIR ? "D " : e.kind == ENTRY_FILE ? "F " : "L ") + e.path);
    std::sort(out.begin(), out.end());
    return out;
}

class WalkerTest : public PlatformTest {
protected:
    std::string root;
    void SetUp() override {
        PlatformTest::SetUp();
        root = test_scratch_drive('C');
    }
    // Makes a single level, so a test has to name the parent directory first.
    void dir(const std::string& rel) { ASSERT_EQ(mkdir((root + "/" + rel).c_str(), 0755), 0) << rel; }
    void file(const std::string& rel) {
        FILE* f = std::fopen((root + "/" + rel).c_str(), "w");
        ASSERT_NE(f, nullptr) << rel;
        std::fclose(f);
    }
};

TEST_F(WalkerTest, DepthFirstDirectoriesBeforeTheirContentsWithoutDots) {
    dir("sub");
    dir("sub/deep");
    dir("empty");
    file("a.txt");
    file("sub/b.txt");
    file("sub/deep/c.txt");
    file(".hidden");
    auto entries = walk_all("", "*.*");
    // The host's leading-dot name arrives under its DOS alias; only its
    // presence matters here.
    std::vector<std::string> got = paths(entries);
    // Drops the files with a '~' in their name. Exactly one may go, the alias of .hidden.
    std::vector<std::string> without_hidden;
    for (auto& p : got)
        if (p.rfind("F ", 0) != 0 || p.find('~') == std::string::npos) without_hidden.push_back(p);
    EXPECT_EQ(got.size(), without_hidden.size() + 1) << "the hidden file is reported";
    EXPECT_EQ(without_hidden, (std::vector<std::string>{"D EMPTY", "D SUB", "D SUB\\DEEP", "F A.TXT", "F SUB\\B.TXT",
                                                        "F SUB\\DEEP\\C.TXT"}));
    // Every directory's contents follow it as one block.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != ENTRY_DIR) continue;
        std::string prefix = entries[i].path + "\\";
        // j ends at the first entry outside the directory; none after it may carry the prefix. The
        // backslash in the prefix keeps SUB from matching a neighbour such as SUBWAY.
        size_t j = i + 1;
        while (j < entries.size() && entries[j].path.rfind(prefix, 0) == 0) ++j;
        for (size_t k = j; k < entries.size(); ++k) EXPECT_NE(entries[k].path.rfind(prefix, 0), 0u) << entries[k].path;
    }
}

TEST_F(WalkerTest, BaseForms) {
    dir("dir");
    file("dir/x.txt");
    file("top.txt");
    // A root, a directory with or without its closing backslash and a bare drive letter all serve
    // as a base, and an empty pattern works like *.*. The reported paths leave the base out.
    EXPECT_EQ(paths(walk_all("C:\\", "*.*")), (std::vector<std::string>{"D DIR", "F DIR\\X.TXT", "F TOP.TXT"}));
    EXPECT_EQ(paths(walk_all("C:\\DIR", "*.*")), (std::vector<std::string>{"F X.TXT"}));
    EXPECT_EQ(paths(walk_all("C:\\DIR\\", "")), (std::vector<std::string>{"F X.TXT"}));
    EXPECT_EQ(paths(walk_all("C:", "TOP.TXT")), (std::vector<std::string>{"F TOP.TXT"}));
    // A missing base is no error of its own: the walk ends at the first call.
    EXPECT_TRUE(walk_all("C:\\NOWHERE", "*.*").empty());
    EXPECT_TRUE(walk_all("", "*.XYZ").empty());
}

TEST_F(WalkerTest, PatternAppliesToTheBaseOnlyAndStaySkipsContents) {
    dir("tools.com");
    dir("other");
    file("tools.com/readme.txt");
    file("other/x.com");
    file("run.com");
    file("run.exe");
    // TOOLS.COM matches as a directory, and README.TXT inside it comes along although it does not
    // match. OTHER does not match, so its X.COM is never reached.
    EXPECT_EQ(paths(walk_all("", "*.COM")), (std::vector<std::string>{"D TOOLS.COM", "F RUN.COM", "F TOOLS.COM\\README.TXT"}));
    // WALK_STAY after OTHER leaves the directory itself in the result but not its X.COM.
    auto stay = walk("", "*.*", [](const Entry& e) { return e.path == "OTHER" ? WALK_STAY : WALK_DESCEND; });
    EXPECT_EQ(paths(stay), (std::vector<std::string>{"D OTHER", "D TOOLS.COM", "F RUN.COM", "F RUN.EXE",
                                                     "F TOOLS.COM\\README.TXT"}));
}

TEST_F(WalkerTest, PipesAndSocketsInTheTreeAreSkipped) {
    dir("sub");
    file("a.txt");
    file("sub/b.txt");
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((root + "/sub/pipe2").c_str(), 0644), 0);
    // Binding a Unix socket creates a file of that type in sub, beside the second pipe.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sub/sock", root.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(paths(walk_all("", "*.*")), (std::vector<std::string>{"D SUB", "F A.TXT", "F SUB\\B.TXT"}));
    // A pipe is passed over even when the pattern names it exactly.
    EXPECT_TRUE(walk_all("", "PIPE").empty());
    close(s);
}

TEST_F(WalkerTest, ThirtyThreeDeepChainStopsEnteringAtLevelThirtyTwo) {
    std::string rel = "d";
    dir(rel);
    for (int i = 2; i <= 33; ++i) {
        rel += "/d";
        dir(rel);
    }
    file("z.txt");
    auto entries = walk_all("", "*.*");
    int dirs = 0;
    size_t longest = 0;
    for (auto& e : entries) {
        if (e.kind == ENTRY_DIR) ++dirs;
        longest = std::max(longest, e.path.size());
    }
    // The directory at level 32 is reported but not entered, so the 33rd never shows up. With
    // Z.TXT that makes 33 entries.
    EXPECT_EQ(dirs, 32);
    EXPECT_EQ(longest, 63u);   // D\ 31 times, then D
    EXPECT_EQ(entries.size(), 33u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "Z.TXT"; }), 1);
}

TEST_F(WalkerTest, PathsThatWouldNotFitAreReportedNotCut) {
    // Eight levels of eight-letter names make a prefix of 72 characters: a
    // name of eight letters behind it no longer fits 79.
    std::string rel;
    for (int i = 0; i < 8; ++i) {
        rel += (rel.empty() ? "" : "/") + std::string("abcdefgh");
        dir(rel);
    }
    file(rel + "/x.txt");        // 72 + 5 = 77: fits
    file(rel + "/longname.txt");  // 72 + 12 = 84: does not
    auto entries = walk_all("", "*.*");
    int too_long = 0;
    for (auto& e : entries) {
        EXPECT_LT(e.path.size(), 80u);
        if (e.kind == ENTRY_TOO_LONG) {
            ++too_long;
            // 72 is eight times eight letters and a backslash: the length of the prefix alone,
            // with nothing of the name that did not fit.
            EXPECT_EQ(e.path.size(), 72u);
        }
    }
    EXPECT_EQ(too_long, 1);
    EXPECT_EQ(entries.size(), 10u);   // 8 directories, X.TXT and the report

    // A base that leaves no room for the search ends the walk at once.
    std::string base(76, 'B');
    // 76 letters, a backslash and *.* would take 80 characters, one more than the 79 that fit.
    EXPECT_TRUE(walk_all(base.c_str(), "*.*").empty());
}

TEST_F(WalkerTest, AnEndedWalkKeepsEndingAndAStartAbandonsAWalk) {
    dir("a");
    file("a/f.txt");
    int kind;
    char rel[PATH_SIZE];
    FindRecord rec{};
    ASSERT_EQ(walk_next("", "*.*", 1, WALK_DESCEND, &kind, rel, &rec), 1);
    // A second start in mid-walk begins anew and reports A again; going on with the first walk
    // would have given A\F.TXT.
    ASSERT_EQ(walk_next("", "*.*", 1, WALK_DESCEND, &kind, rel, &rec), 1);
    EXPECT_STREQ(rel, "A");
    // The base and pattern are empty here and the walk still goes on into A: a continuing call
    // works from what the start was given.
    EXPECT_EQ(walk_next("", "", 0, WALK_DESCEND, &kind, rel, &rec), 1);
    EXPECT_STREQ(rel, "A\\F.TXT");
    uint32_t size = rec.size;   // out of the packed record
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(walk_next("", "", 0, WALK_DESCEND, &kind, rel, &rec), 0);
    // Asking again after the end gives 0 once more and does not start another walk.
    EXPECT_EQ(walk_next("", "", 0, WALK_DESCEND, &kind, rel, &rec), 0);
    EXPECT_EQ(kind, ENTRY_END);
}

}  // namespace
