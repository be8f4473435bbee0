// One IQRMHAL::Control call of the plug-in's own, without buffers.
#pragma once

#include <string>

#include "mk900/qrmhal.h"

// Sends `code` with `request` as the input text (none when empty); the
// reply text goes to `reply` when one is given and is freed otherwise.
HRESULT CallControl(IQRMHAL& hal, LONG code, const std::u16string& request = {}, std::u16string* reply = nullptr);
