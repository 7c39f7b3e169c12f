// The source selection dialog: what to send and where to.
#pragma once

struct TransferSettings;

int source_dialog(TransferSettings& s);
