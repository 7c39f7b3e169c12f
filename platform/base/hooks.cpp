// The program's hooks on the platform's service point.
#include "platform/base/hooks.h"

namespace {
// Volatile because a signal handler (on_bus_error) sets it in the midst of other code.
volatile bool terminate_requested = false;
void (*terminate_handler)() = nullptr;
bool terminating = false;
void (*service_watcher)() = nullptr;
}  // namespace

void host_on_terminate(void (*handler)()) { terminate_handler = handler; }
void host_on_service(void (*watcher)()) { service_watcher = watcher; }
void platform_request_terminate() { terminate_requested = true; }

void host_run_service_hooks() {
    if (service_watcher) service_watcher();
    if (terminate_requested && terminate_handler && !terminating) {
        // Set before the call, so that a service point reached inside the handler does not enter
        // it again.
        terminating = true;
        terminate_handler();
    }
}
