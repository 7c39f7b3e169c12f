// Inside the platform: hooks of the host services for the test double.
#pragma once

void host_set_alloc_limit(int after);
void host_set_exit_hook(void (*hook)(int));
