// The ASPI layer's interface as the command driver calls it and a layer
// serves it: the library "WNASPI32.DLL" (libwnaspi32.so here), found in the
// system folder and loaded at run time, with two entries looked up by name.
//
//   GetASPI32SupportInfo() -> bits 8-15 the status (ASPI_SS_COMP when the
//     layer is ready), bits 0-7 the number of host adapters.
//   SendASPI32Command(request) -> the request's status once the call
//     returns: ASPI_SS_PENDING when the layer completes it later, then sets
//     SRB_Status and signals SRB_PostProc (with ASPI_SRB_EVENT_NOTIFY).
//
// The one request kind is the execute-command request below. The layer and
// its caller share this process's platform library, so the event is the
// caller's platform::Event.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

class Event;

inline constexpr char kAspiLibraryFile[] = "libwnaspi32.so";
inline constexpr char kAspiSupportInfoEntry[] = "GetASPI32SupportInfo";
inline constexpr char kAspiSendCommandEntry[] = "SendASPI32Command";

// SRB_Cmd: execute a SCSI command; abort an execute-command request.
inline constexpr BYTE ASPI_SC_EXEC_SCSI_CMD = 0x02;
inline constexpr BYTE ASPI_SC_ABORT_SRB = 0x03;

// SRB_Flags: the direction of the data phase, and the completion event.
inline constexpr BYTE ASPI_SRB_DIR_NONE = 0x00;
inline constexpr BYTE ASPI_SRB_DIR_IN = 0x08;
inline constexpr BYTE ASPI_SRB_DIR_OUT = 0x10;
inline constexpr BYTE ASPI_SRB_EVENT_NOTIFY = 0x40;

// SRB_Status, and the status byte of GetASPI32SupportInfo.
inline constexpr BYTE ASPI_SS_PENDING = 0x00;
inline constexpr BYTE ASPI_SS_COMP = 0x01;
inline constexpr BYTE ASPI_SS_ABORTED = 0x02;     // ended by an abort request
inline constexpr BYTE ASPI_SS_ABORT_FAIL = 0x03;  // the abort found no request the layer holds
inline constexpr BYTE ASPI_SS_ERR = 0x04;
inline constexpr BYTE ASPI_SS_NO_DEVICE = 0x82;
inline constexpr BYTE ASPI_SS_INVALID_SRB = 0xE0;  // a request the layer cannot read

// SRB_HaStat: the host adapter's word on a request.
inline constexpr BYTE ASPI_HASTAT_OK = 0x00;
inline constexpr BYTE ASPI_HASTAT_TIMEOUT = 0x09;   // the target moved nothing for too long
inline constexpr BYTE ASPI_HASTAT_BUS_FREE = 0x13;  // the connection to the target broke

inline constexpr size_t kAspiCdbSize = 16;
inline constexpr BYTE kAspiSenseLength = 22;

// The execute-command request (SRB_ExecSCSICmd), in this system's layout.
struct AspiExecRequest {
  BYTE SRB_Cmd = ASPI_SC_EXEC_SCSI_CMD;
  BYTE SRB_Status = ASPI_SS_PENDING;
  BYTE SRB_HaId = 0;
  BYTE SRB_Flags = 0;
  BYTE SRB_Target = 0;
  BYTE SRB_Lun = 0;
  BYTE SRB_SenseLen = 0;  // at most kAspiSenseLength
  BYTE SRB_CDBLen = 0;    // 1..kAspiCdbSize
  DWORD SRB_BufLen = 0;
  BYTE SRB_HaStat = ASPI_HASTAT_OK;
  BYTE SRB_TargStat = 0;
  BYTE Reserved[2] = {};
  BYTE* SRB_BufPointer = nullptr;  // null only without a data phase
  Event* SRB_PostProc = nullptr;   // signalled when a pending request completes
  BYTE CDBByte[kAspiCdbSize] = {};
  BYTE SenseArea[kAspiSenseLength] = {};
};
static_assert(offsetof(AspiExecRequest, SRB_BufLen) == 8 && offsetof(AspiExecRequest, SRB_HaStat) == 12);
static_assert(offsetof(AspiExecRequest, SRB_BufPointer) == 16 && offsetof(AspiExecRequest, SRB_PostProc) == 24);
static_assert(offsetof(AspiExecRequest, CDBByte) == 32 && offsetof(AspiExecRequest, SenseArea) == 48);
static_assert(sizeof(AspiExecRequest) == 72);

// The abort request (SRB_Abort): ends the execute-command request at
// SRB_ToAbort that the layer still holds, queued or running. The aborted
// request then shows ASPI_SS_ABORTED and its event is signalled; the abort
// itself completes before the call returns (ASPI_SS_COMP, or
// ASPI_SS_ABORT_FAIL when the layer holds no such request, for instance one
// that completed meanwhile).
struct AspiAbortRequest {
  BYTE SRB_Cmd = ASPI_SC_ABORT_SRB;
  BYTE SRB_Status = ASPI_SS_PENDING;
  BYTE SRB_HaId = 0;
  BYTE SRB_Flags = 0;
  DWORD SRB_Hdr_Rsvd = 0;
  AspiExecRequest* SRB_ToAbort = nullptr;
};
static_assert(offsetof(AspiAbortRequest, SRB_Hdr_Rsvd) == 4 && offsetof(AspiAbortRequest, SRB_ToAbort) == 8);
static_assert(sizeof(AspiAbortRequest) == 16);

using GetASPI32SupportInfoFn = DWORD();
using SendASPI32CommandFn = DWORD(void* request);

// The status and the host-adapter count of a GetASPI32SupportInfo answer.
inline constexpr BYTE aspi_support_status(DWORD info) { return static_cast<BYTE>(info >> 8); }
inline constexpr BYTE aspi_adapter_count(DWORD info) { return static_cast<BYTE>(info); }

}  // namespace platform
