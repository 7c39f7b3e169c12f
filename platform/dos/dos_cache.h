// The one way the DOS file services' caches (the directory listings, the
// directories of searches) forget what they no longer need.  For the DOS
// file services' own parts (platform/dos*.cpp) only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dosfs {

// Each cached value carries the count of a clock of its own cache at its
// last use, so that the values used longest ago can be forgotten.
using UseCount = unsigned long long;

// Forgets the values used longest ago: the share 1/divisor of the cache
// (at least one value), and any other used as long ago as the last of
// them.  used(value) gives a value's last use; forget(key, value) is
// called just before each one goes.
template <typename Map, typename Used, typename Forget>
void forget_least_used(Map& cache, size_t divisor, Used used, Forget forget) {
    std::vector<UseCount> ages;
    for (const auto& [key, value] : cache) ages.push_back(used(value));
    if (ages.empty()) return;
    auto cut = ages.begin() + static_cast<long>(ages.size() / divisor);
    std::nth_element(ages.begin(), cut, ages.end());
    const UseCount last = *cut;
    for (auto it = cache.begin(); it != cache.end();) {
        if (used(it->second) <= last) {
            forget(it->first, it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace dosfs
