// The files the service may hold open at once. Each connection its class
// serves holds its own descriptors and may be a member's only one, that
// member holding its whole quota of client buffers (rings and named
// buffers); the connections turned away are held a short while; the rest is
// the service's own (libraries, the device, logs, sockets, control
// connections). The owner's and the administrator's buffers have no bound:
// their ordinary use (a ring and a metadata buffer for each scan) stays
// within the share of their connections.
#pragma once

#include <cstddef>

#include "platform/com_local_server.h"
#include "service/client_buffer_quota.h"

namespace mk900service {

inline constexpr size_t kOwnOpenFiles = 256;
inline constexpr size_t kOpenFilesNeeded =
    platform::kMaxServerConnections * (platform::kConnectionOpenFiles + kMaxClientBuffersPerUser) +
    platform::kMaxRefusedConnections + kOwnOpenFiles;

// Raises the process's open-file limit to kOpenFilesNeeded, as far as the
// system's hard limit allows; a hard limit below it is said on stderr. The
// limit the process has then.
size_t RaiseOpenFileLimit();

// After a start that failed with the open-file limit `limit`: when the limit
// leaves the service fewer files than its own work may need, says on
// stderr that this may be why, and what to do.
void ReportOpenFileShortage(size_t limit);

}  // namespace mk900service
