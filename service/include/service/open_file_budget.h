// The files the service may hold open at once. Each connection its class
// serves may be a client process with its whole quota of named buffers
// held, beside the connection itself; the rest is the service's own
// (libraries, the device, logs, sockets, control connections).
#pragma once

#include <cstddef>

#include "platform/com_local_server.h"
#include "service/client_buffer_quota.h"

namespace mk900service {

inline constexpr size_t kOwnOpenFiles = 256;
inline constexpr size_t kOpenFilesNeeded =
    platform::kMaxServerConnections * (kMaxClientBuffersPerProcess + 1) + kOwnOpenFiles;

// Raises the process's open-file limit to kOpenFilesNeeded, as far as the
// system's hard limit allows; a hard limit below it is said on stderr. The
// limit the process has then.
size_t RaiseOpenFileLimit();

// After a start that failed with the open-file limit `limit`: when the limit
// leaves the service fewer files than its own work may need, says on
// stderr that this may be why, and what to do.
void ReportOpenFileShortage(size_t limit);

}  // namespace mk900service
