// Environment, heap and the end of the process.
#include "platform/host/host.h"

#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/dos/dos.h"
#include "platform/host/host_test_hooks.h"

namespace {
// Number of mem_alloc calls that may still succeed; a negative value means no limit. With
// host_set_alloc_limit(2) two calls succeed and the third and later ones return null.
int allocations_left = -1;
void (*exit_hook)(int) = nullptr;
}  // namespace

const char* env_get(const char* name) { return std::getenv(name); }

int env_put(const char* entry) {
    // putenv keeps the text itself in the environment, as DOS does.
    return putenv(const_cast<char*>(entry)) == 0 ? 0 : -1;
}

void env_remove(const char* name) { unsetenv(name); }

void* mem_alloc(size_t bytes) {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which a caller could not tell from a full heap.
    return std::malloc(bytes ? bytes : 1);
}

void mem_free(void* block) { std::free(block); }

void host_exit(int code) {
    platform_shutdown();
    dos_tell_lost_drives();
    // A hook that does not return, for example by throwing, keeps the process alive; if it
    // returns, the exit follows.
    if (exit_hook) exit_hook(code);
    std::exit(code);
}

void host_set_alloc_limit(int after) { allocations_left = after; }
void host_set_exit_hook(void (*hook)(int)) { exit_hook = hook; }
