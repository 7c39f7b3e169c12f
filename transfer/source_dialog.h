// The source selection dialog: what to send and where to.
#pragma once

struct TransferSettings;

// Asks the source, pattern, target and the choices of the send in the
// current window into the settings; 0, or -1 when the user pressed Esc.
int source_dialog(TransferSettings& s);
