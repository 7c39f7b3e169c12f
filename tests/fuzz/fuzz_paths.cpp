// The path functions, fed arbitrary texts of up to 79 characters.
#include <cstdint>
#include <cstring>

#include "platform/test_double.h"
#include "transfer/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    // Done once per process, so platform state carries over between inputs.
    if (!ready) {
        test_platform_reset();
        test_scratch_drive('C');
        ready = true;
    }
    char a[PATH_SIZE] = {}, b[PATH_SIZE] = {};
    size_t half = size / 2;
    // 200 bytes give halves of 100, each cut to 79; the zero fill supplies the terminator.
    std::memcpy(a, data, half < 79 ? half : 79);
    std::memcpy(b, data + half, size - half < 79 ? size - half : 79);
    for (char* p = a; p < a + sizeof a; ++p)
        if (*p == 0) break;
    char work[PATH_SIZE];
    // Qualifying rewrites its argument in place; the split and join below still need the raw text.
    std::memcpy(work, a, sizeof work);
    path_qualify_checked(work);
    if (std::strlen(work) > 79 || work[1] != ':' || work[2] != '\\') __builtin_trap();
    char dir[PATH_SIZE], name[PATH_SIZE], out[PATH_SIZE];
    if (a[0]) {
        path_split(a, dir, name);
        if (std::strlen(dir) > 79 || std::strlen(name) > 79) __builtin_trap();
    }
    out[0] = '\0';
    // The length is judged only when the join returns 0; a refused join passes.
    if (path_join(a, b, out) == 0 && std::strlen(out) > 79) __builtin_trap();
    is_directory(a);
    list_item(data[0] % 8, b, out);
    remove_char(b, ' ');
    return 0;
}
