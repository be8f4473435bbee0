// The cancel of a page's device transfers. A page is read in device READs
// that have no time-out, as a device that answers must never be cut short;
// a device that stops answering would hold the job's data-in thread for
// good. While the page is read (armed), a cancel from another thread ends
// the exchange in progress through its device handle (CancelIoEx) or has
// its layer abort the request in progress, and refuses every exchange begun
// after it; once disarmed, exchanges (the RELEASE UNIT that ends the page)
// go through again.
#pragma once

#include <mutex>

namespace platform {
class ScsiScannerDevice;
class StillImageDevice;
}  // namespace platform

namespace cmddriver {

// A request in progress that a layer ends on its own terms (an ASPI
// request): abort() asks the layer to end it and returns at once.
class AbortableRequest {
 public:
  virtual void abort() = 0;

 protected:
  ~AbortableRequest() = default;
};

class TransferCancel {
 public:
  // The data-in thread, around the page's READs.
  void arm();
  void disarm();
  // Any thread: ends the armed page's transfers; nothing while disarmed.
  void cancel();

  // The transport, around one exchange on `device` (open until release()):
  // false when the page's transfers are cancelled, and the exchange must not
  // begin.
  bool attach(platform::StillImageDevice* device);
  bool attach(platform::ScsiScannerDevice* device);
  bool attach(AbortableRequest* request);
  // After release() returns no cancel touches what was attached.
  void release();

 private:
  std::mutex mutex_;
  bool armed_ = false;
  bool cancelled_ = false;
  platform::StillImageDevice* device_ = nullptr;
  platform::ScsiScannerDevice* scsi_device_ = nullptr;
  AbortableRequest* request_ = nullptr;
};

}  // namespace cmddriver
