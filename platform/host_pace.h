// Inside the platform: how the program shares the processor while it
// drives a cable.
#pragma once

// Asks the host's scheduler for short turns on the processor, so that a
// program polling a port is never kept off it for long by other work on a
// loaded machine and sees each level the other end shows.  Best effort:
// nothing happens where the host does not offer it.
void host_request_short_turns();
