// The host services' hooks for the platform's test double.
#pragma once

// The next `after` allocations of mem_alloc succeed, every later one fails
// (-1: never).
void host_set_alloc_limit(int after);
// Called by host_exit before the process ends (nullptr: nothing).
void host_set_exit_hook(void (*hook)(int));
