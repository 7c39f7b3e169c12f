// Path utilities: DOS path names and the directory search.
#include "transfer/paths.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"

namespace {

// Turns DOS path text into full names, joins and splits it, and looks paths up through the DOS
// directory search. Qualifying is the base: is_directory qualifies a copy before it searches, and
// make_path asks is_directory about each prefix before making it. Path results go into caller
// buffers of PATH_SIZE bytes, and a search keeps its place in the caller's FindRecord.
constexpr int QUALIFY_BUFFER = DOS_DIR_SIZE;   // DOS's own limit for a directory path

// The tests run left to right and stop at a NUL, so a short string is not read past its end.
bool is_root(const char* p) {
    return (p[0] == '\\' && p[1] == '\0') || (p[0] != '\0' && p[1] == ':' && p[2] == '\\' && p[3] == '\0');
}

}  // namespace

int path_qualify_checked(char* path) {
    char work[PATH_SIZE];
    std::snprintf(work, sizeof work, "%s", path);
    remove_char(work, ' ');

    char letter;
    const char* rest;
    if (work[0] != '\0' && work[1] == ':') {
        letter = char_upper(work[0]);
        rest = work + 2;
    } else {
        letter = drive_letter(dos_get_current_drive());
        rest = work;
    }
    // A bare drive such as "C:" thus means its current directory: "\DIR\." folds to "\DIR".
    if (*rest == '\0') rest = ".";

    char expanded[QUALIFY_BUFFER];
    int n;
    if (rest[0] == '\\') {
        n = std::snprintf(expanded, sizeof expanded, "%s", rest);
    } else {
        char cwd[QUALIFY_BUFFER];
        // A drive whose current directory cannot be read is taken to stand at its root.
        if (dos_failed(dos_getcwd(drive_number(letter), cwd))) cwd[0] = '\0';
        n = cwd[0] == '\0' ? std::snprintf(expanded, sizeof expanded, "\\%s", rest)
                           : std::snprintf(expanded, sizeof expanded, "\\%s\\%s", cwd, rest);
    }
    // snprintf returns the length it wanted, so n at or above the buffer size means a cut. This
    // measures the text before the dots are folded.
    bool fits = n >= 0 && n < QUALIFY_BUFFER;

    char folded[QUALIFY_BUFFER];
    int out = 0;
    // For "\A\..\B", folded holds "\A\" when ".." is met; out steps back to 1, the backslash after
    // the dots is skipped, and "\B" results.
    for (int i = 0; expanded[i] != '\0';) {
        if (expanded[i] == '.' && i > 0 && expanded[i - 1] == '\\') {
            if (expanded[i + 1] == '.') {
                // ".." drops the last component; at the root it stays there.
                if (out > 1 && folded[out - 1] == '\\') {
                    --out;
                    while (out > 0 && folded[out - 1] != '\\') --out;
                }
                i += 2;
            } else {
                i += 1;
            }
            if (expanded[i] == '\\') ++i;
            continue;
        }
        folded[out++] = expanded[i++];
    }
    folded[out] = '\0';
    // A trailing backslash goes, which empties a root; the next line puts that one back.
    if (out > 0 && folded[out - 1] == '\\') folded[--out] = '\0';
    if (out == 0) std::strcpy(folded, "\\");

    std::snprintf(path, PATH_SIZE, "%c:%s", letter, folded);
    for (char* c = path; *c; ++c) *c = char_upper(*c);
    return fits ? 0 : -1;
}

char* path_qualify(char* path) {
    path_qualify_checked(path);
    return path;
}

int path_join(const char* directory, const char* name, char* out) {
    const size_t length = std::strlen(directory);
    // "C:" and "A" give "C:A", while "C:\DIR" and "A" give "C:\DIR\A".
    const bool separator =
        length > 0 && name[0] != '\0' && directory[length - 1] != ':' && directory[length - 1] != '\\';
    const size_t total = length + (separator ? 1 : 0) + std::strlen(name);
    if (total >= PATH_SIZE) return -1;
    // Built apart from out, because out may be one of the arguments still being read.
    char result[PATH_SIZE];
    std::snprintf(result, sizeof result, "%s%s%s", directory, separator ? "\\" : "", name);
    std::strcpy(out, result);
    return 0;
}

void path_split(const char* argument, char* directory, char* name) {
    // Working from a copy lets either output share the argument's buffer.
    char arg[PATH_SIZE];
    std::snprintf(arg, sizeof arg, "%s", argument);
    std::strcpy(directory, arg);
    name[0] = '\0';
    if (is_root(arg)) return;
    const char* last_backslash = std::strrchr(arg, '\\');
    if (last_backslash) {
        size_t pos = static_cast<size_t>(last_backslash - arg);
        std::strcpy(name, last_backslash + 1);
        // The backslash stays with the directory where it is the root itself: "C:\FILE" has pos 2
        // and keeps 3 characters, "C:\", but "C:\DIR\FILE" has pos 6 and keeps "C:\DIR".
        bool roots_own = pos == 0 || (pos == 2 && arg[1] == ':');
        size_t keep = roots_own ? pos + 1 : pos;
        std::memcpy(directory, arg, keep);
        directory[keep] = '\0';
        return;
    }
    const char* last_colon = std::strrchr(arg, ':');
    if (last_colon) {
        size_t pos = static_cast<size_t>(last_colon - arg);
        std::strcpy(name, last_colon + 1);
        std::memcpy(directory, arg, pos + 1);
        directory[pos + 1] = '\0';
        return;
    }
    directory[0] = '\0';
    std::strcpy(name, arg);
}

int has_wildcards(const char* name) {
    return (std::strchr(name, '*') || std::strchr(name, '?')) ? 1 : 0;
}

DosResult find_first(FindRecord* record, const char* spec, uint16_t attr_mask) {
    dos_set_dta(record);
    return dos_find_first(spec, attr_mask);
}

DosResult find_next(FindRecord* record) {
    // DOS keeps the search position in the transfer area, so the record from find_first must come
    // back unchanged; setting it again lets other searches run in between.
    dos_set_dta(record);
    return dos_find_next();
}

int find_entry(const char* path, FindRecord* record) {
    const int r = dos_error(find_first(record, path, SEARCH_ALL_ENTRIES));
    return (r == DOS_ERR_FILE_NOT_FOUND || r == DOS_ERR_PATH_NOT_FOUND || r == DOS_ERR_NO_MORE_FILES) ? 0 : 1;
}

int is_directory(const char* path) {
    char buf[PATH_SIZE];
    std::snprintf(buf, sizeof buf, "%s", path);
    path_qualify(buf);
    // A root has no directory entry of its own for a search to find.
    if (is_root(buf)) return 1;
    FindRecord record;
    if (!find_entry(buf, &record)) return 0;
    return (record.attrib & DOS_ATTR_DIRECTORY) ? 1 : 0;
}

DosResult make_path(const char* path) {
    // The first refusal of the host is why the rest of the path cannot be made.
    DosResult refused{};
    char prefix[PATH_SIZE];
    size_t len = std::strlen(path);
    // Each backslash ends a prefix: "C:\A\B" skips "C:", then makes "C:\A"; the full path is left
    // to the code after the loop.
    for (size_t i = 0; i < len && i < sizeof prefix; ++i) {
        if (path[i] != '\\') continue;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        // An empty prefix is the root; a drive and colon alone is that
        // drive's current directory: both always exist.
        if (i == 0 || (i == 2 && prefix[1] == ':')) continue;
        if (is_directory(prefix)) continue;
        const DosResult made = dos_mkdir(prefix);
        if (made.host_errno != 0 && refused.host_errno == 0) refused = made;
    }
    // The outcome rests on the whole path, so a refused prefix does not matter if the directory is
    // there.
    if (is_directory(path)) return DosResult{};
    const DosResult made = dos_mkdir(path);
    return dos_failed(made) && refused.host_errno != 0 ? refused : made;
}
