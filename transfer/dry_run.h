// The dry run of a send: what it would take, listed without the cable.
#pragma once

#include <cstdint>

struct TransferSettings;

// Lists every directory and file that the send of the settings would take,
// one tab-separated line each on standard output, in the order of the
// send: "DIR  target  source  host path", "FILE  source  target  bytes  host
// path", "SKIPPED  source  reason", "TOO LONG  path", then "TOTAL  files=
// dirs=  bytes=".  Returns 0, or 5 (as a batch send with nothing to send)
// after a line on standard error when there is nothing to send.
int dry_run_send(const TransferSettings& s);
// The files and bytes that the send of the settings would take, counted by
// the same walk without a line (a progress report's whole).
void dry_run_count(const TransferSettings& s, uint32_t& files, uint64_t& bytes);
