// Console control handlers, as SetConsoleCtrlHandler installs them, fed by
// the process's signals:
//   SIGINT  -> CTRL_C_EVENT
//   SIGHUP  -> CTRL_LOGOFF_EVENT
//   SIGTERM -> CTRL_SHUTDOWN_EVENT
// The first registration installs a process-wide signal handler for these
// three signals that only records the signal; a thread of the layer's own
// then calls the handlers, the last registered first, until one returns
// TRUE. When none does, the process ends as the default handler ends it,
// with exit status 128 + the signal's number. No thread's signal mask is
// changed. Forked children do not inherit the handlers: a signal there
// takes its default action.
#pragma once

#include "platform/types.h"

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrl_type);

// Adds (`add` TRUE) or removes the most recent registration of `handler`.
// FALSE with the last error ERROR_INVALID_PARAMETER for a null handler or
// one that is not registered, or with the system's reason when the signal
// handling cannot be set up.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
