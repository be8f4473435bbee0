// The launcher's part as the TWAIN source manager: the entry points a
// DF_DS2 source receives (the callback DSM_Entry and the memory functions),
// and the registry of open sessions by number that the callback finds its
// session in.
//
// One process-wide lock guards the registry and every session's state and
// last message. The callback holds it while it finds the session, records
// the notification and signals; nothing calls a source while holding it.
#pragma once

#include <memory>
#include <mutex>

#include "launcher/twain_protocol.h"
#include "launcher/twain_session.h"

// The manager's callback: a notification from a source to the session whose
// number is the destination's Id. DAT_NULL carries it as the message,
// DAT_CALLBACK with MSG_INVOKE_CALLBACK in the record. TWRC_FAILURE for a
// null identity or another triplet; TWRC_SUCCESS, and nothing else, for an
// unknown destination.
extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF data);

// The manager's memory functions, over moveable zero-filled global blocks.
// Size 0 gives null; a null or unknown handle does nothing.
TW_HANDLE DSM_MemAllocate(TW_UINT32 size);
void DSM_MemFree(TW_HANDLE handle);
TW_MEMREF DSM_MemLock(TW_HANDLE handle);
void DSM_MemUnlock(TW_HANDLE handle);

// The record given to a source with DAT_ENTRYPOINT.
const TW_ENTRYPOINT& ManagerEntryPoints();

// The lock over the registry and the sessions' state.
std::mutex& SessionLock();

// Takes the smallest number from 1 that the registry does not hold, and
// holds it, without a session, until RegisterSession or UnregisterSession.
int ReserveSessionNumber();
// Registers an opened session under `number`.
void RegisterSession(int number, std::unique_ptr<CTWAINSession> session);
// The session registered under `number`, or null. Only the session's owner
// unregisters it, so the pointer stays valid for the owner.
CTWAINSession* FindSession(int number);
// Takes the number and its session, if any, out of the registry.
std::unique_ptr<CTWAINSession> UnregisterSession(int number);
