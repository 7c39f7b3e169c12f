// Host paths as a Linux user types them, turned into DOS paths on the
// mounted drives.
#include "platform/host/host_paths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/dos.h"

namespace {

bool is_dir(const std::string& path) {
    // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
    // looked up is simply no directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lexical normalisation of an absolute host path: no ".", "..", or doubled
// slashes; no trailing slash except for "/".
std::string normalise(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to take away and is dropped, so "/../a" becomes "/a"
            // and "/a/../../b" becomes "/b".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string host_cwd() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

}  // namespace

bool host_regular_file(const std::string& typed) {
    struct stat st;
    return !typed.empty() && stat(typed.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A slash in first place alone is not enough, since DOS switches and root paths look like that:
// "/Z" is false, "docs/" and "/home/jan" are true.
bool host_path_typed(const std::string& typed) {
    if (typed == "~" || typed.compare(0, 2, "~/") == 0) return true;
    return typed.size() > 1 && typed.find('/', 1) != std::string::npos;
}

bool host_path_absolute(const std::string& typed) { return !typed.empty() && (typed[0] == '/' || typed[0] == '~'); }

int host_path_to_dos(const std::string& typed, std::string& dos, std::string& why) {
    if (typed.empty()) {
        why = "an empty path";
        return -1;
    }
    // Noted now, because normalise drops the closing slash and with it the difference between a
    // directory and a name in it.
    bool trailing = typed.size() > 1 && typed.back() == '/';
    std::string path = typed;
    if (path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char* home = std::getenv("HOME");
        path = std::string(home ? home : "") + path.substr(1);
        // With HOME unset, "~" becomes the root and "~/x" becomes "/x".
        if (path == "~" || path.empty()) path = "/";
        trailing = trailing || typed == "~";
    }
    if (path[0] != '/') path = host_cwd() + "/" + path;
    path = normalise(path);
    // Resolve the directory part through symbolic links so that it can be
    // matched against the drives' own resolved roots.
    std::string dir = trailing ? path : path.substr(0, path.rfind('/'));
    // "/home/jan/a.txt" splits into "/home/jan" and "a.txt"; "/a.txt" leaves an empty directory
    // part, which stands for the root. Only the directory goes through realpath, so the name may
    // be a pattern or a file that does not exist.
    std::string name = trailing ? "" : path.substr(path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved)) dir = resolved;

    // The drives already mounted are tried first, so a new letter is taken only for a directory
    // that none of them covers.
    if (!dos_failed(dos_path_of_host(dir, name, dos))) return 0;
    if (!is_dir(dir)) {
        why = "no such directory " + dir;
        return -1;
    }
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        // Letters in use are passed over; the first free one is the only one tried.
        if (dos_drive_host_dir(letter)) continue;
        if (!dos_failed(dos_mount(letter, dir.c_str())) && !dos_failed(dos_path_of_host(dir, name, dos))) return 0;
        break;
    }
    why = "no free drive letter left to mount " + dir;
    return -1;
}
