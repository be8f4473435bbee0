// What the emulator's device server and the in-process registration need of
// an emulated device model: its identity on the bus (interface path, device
// descriptor), its presence, the opens of its bulk and interrupt channels and
// its text control interface. The MK900 model is one; the models of the other
// device families serve through the same path.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/device/device_connection.h"
#include "platform/device/scsi_scanner.h"
#include "platform/types.h"

namespace devsim {

// One open of a device model. Framing state (partial command block, queued
// IN bytes) lives here and is discarded on close; device state lives in the
// model.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  // Bulk OUT: takes the whole buffer or fails (ERROR_DEVICE_NOT_CONNECTED
  // when unplugged, ERROR_GEN_FAILURE for an injected transfer failure).
  virtual DWORD bulk_write(std::span<const BYTE> data) = 0;
  // Bulk IN: waits until at least one byte is queued, then returns 1..size
  // bytes. ERROR_SEM_TIMEOUT when nothing came within `timeout` (the test
  // watchdog), ERROR_DEVICE_NOT_CONNECTED when unplugged.
  virtual DWORD bulk_read(std::span<BYTE> buffer, size_t& received, std::chrono::milliseconds timeout) = 0;
  // Bulk IN without waiting: what bulk_read would return, but only when the
  // device has it at once and the transfer neither stalls nor fails; false,
  // with nothing taken, otherwise.
  virtual bool ready_transfer(std::span<BYTE> buffer, size_t& received) = 0;
  // Whether this open is inside a command (from its block to the status
  // byte, or to the sense that follows a CHECK CONDITION): other opens'
  // commands wait until it ends or the open closes.
  virtual bool in_command() = 0;
  // Interrupt IN: waits for the next 8-byte button event. ERROR_SEM_TIMEOUT
  // on time-out, ERROR_OPERATION_ABORTED after cancel_event_wait(),
  // ERROR_DEVICE_NOT_CONNECTED when unplugged or an injected wait error.
  virtual DWORD wait_event(std::array<BYTE, 8>& event, std::chrono::milliseconds timeout) = 0;
  // Ends a wait_event in progress (on this handle) with ERROR_OPERATION_ABORTED.
  virtual void cancel_event_wait() = 0;
  // Puts back an event that wait_event took for a waiter that can no longer
  // take it (its client went away), first in line for the next wait.
  virtual void give_back_event(const std::array<BYTE, 8>& event) = 0;
  // Ends a bulk read in progress, and every later transfer on this handle,
  // with ERROR_OPERATION_ABORTED; the command it belonged to is dropped.
  virtual void cancel_io() = 0;
  // One SCSI pass-through request as one whole command, for a unit attached
  // as a SCSI target: the command block (padded to 10 bytes as the bulk
  // framing pads it), a data phase of command.data's length (the request's
  // transfer length, whatever the block asks for) in its direction, the
  // status and, with a CHECK CONDITION, the sense. Turns and faults work as
  // for the bulk framing; a stalled transfer holds the request until
  // `timeout` (ERROR_SEM_TIMEOUT), cancel_io() or the unit's removal.
  // ERROR_NOT_SUPPORTED for a model without a SCSI attachment.
  virtual DWORD scsi_command(const platform::ScsiCommand& command, platform::ScsiOutcome& outcome,
                             std::chrono::milliseconds timeout) {
    (void)command;
    (void)outcome;
    (void)timeout;
    return ERROR_NOT_SUPPORTED;
  }
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // The still-image interface path of the unit: its USB ids and its serial
  // (lower case) as the instance.
  virtual std::string interface_path() const = 0;
  // The device descriptor the unit answers (its USB ids, release, language).
  virtual platform::UsbDeviceDescriptor descriptor() const = 0;
  virtual bool plugged() const = 0;
  // Opens the device; null when unplugged. The pid tags the handle's commands
  // in the unit's log.
  virtual std::unique_ptr<DeviceHandle> open(uint32_t client_pid) = 0;
  // The control interface as text, one command per call; returns the reply
  // text, which begins with "error" for a failed command. "help" lists the
  // commands.
  virtual std::string control(std::string_view command_line) = 0;
  // New device connections turned away as at the server's limit.
  virtual bool refuses_connections() const = 0;
};

}  // namespace devsim
