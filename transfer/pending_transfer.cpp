// Placeholder transfer modes until their Parts land.
#include "transfer/receiver.h"
#include "transfer/sender.h"

int receive_mode() { return 0; }
void send_mode() {}
