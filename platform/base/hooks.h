// The program's hooks on the platform's service point, which every
// service runs in the program's own flow: the orderly end that a signal
// asks for, and a watcher.
#pragma once

// The handler that SIGTERM, SIGHUP and SIGINT run (at the next service
// point, in the program's own flow): the program's orderly exit.
void host_on_terminate(void (*handler)());
// A watcher that every service point runs, in the program's own flow
// (nullptr: none).  It must be short: service points are frequent.
void host_on_service(void (*watcher)());
// A signal (SIGTERM, SIGHUP, SIGINT) asked for the end: the next service
// point runs the handler set with host_on_terminate.
void platform_request_terminate();
// The service point's last step: runs the watcher, then, once the end has
// been asked for, the terminate handler (once in the process's life).
void host_run_service_hooks();
