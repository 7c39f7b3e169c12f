// The directory searches of DOS functions 4Eh and 4Fh: their state kept
// in the first 21 bytes of the caller's record, as DOS keeps it, and the
// table of the directories they run in.  For the DOS file services' own
// parts (platform/dos*.cpp) only.
#pragma once

#include <cstdint>

#include "platform/dos/dos_listing.h"

namespace dosfs {

// The index of a search that has ended: past every place of a listing.
constexpr uint32_t SEARCH_FINISHED = LISTING_PLACES;

// Forgets every search's directory, so that no search goes on, and makes
// the program's own record the disk transfer area again.
void forget_searches();

}  // namespace dosfs
