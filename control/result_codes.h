// The result codes live with the link, the lowest layer that gives them;
// this name stays for the callers that still include it.
#pragma once

#include "link/result_codes.h"
