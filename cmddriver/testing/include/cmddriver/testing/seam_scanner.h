// A scanner class of its own, built on the subclass surface alone as the
// classes of the other device families are: it reads the device through its
// own ReadFromScanner with its own READ block size, and replaces
// Set_Scan_Parameter whole, filling the conversion configuration itself.
// The tests install it as the process's scanner object (ScannerPeer) and
// scan through the C API to show that the job reaches the overrides through
// the virtual table and takes the fields it filled.
#pragma once

#include <atomic>
#include <thread>

#include "cmddriver/scanner.h"

namespace cmddriver::testing {

class SeamScanner : public CR2 {
 public:
  // How Set_Scan_Parameter lets the device scan the application's window.
  enum class Plan {
    scaled,  // at twice the resolution; the resize stage scales back down
    padded,  // 8 pixels wider; the application's read cuts the lines back
  };
  static constexpr DWORD kBlockLines = 3;  // lines per device READ
  static constexpr WORD kPadPixels = 8;

  explicit SeamScanner(Plan plan) : plan_(plan) {}

  BOOL Set_Scan_Parameter(ScanParam* param) override;
  DWORD GetReadBlockSize(DWORD bytesPerLine) override;
  DWORD ReadFromScanner() override;

  // What the overrides saw.
  int reads() const { return reads_; }
  int block_sizes_asked() const { return block_sizes_asked_; }
  std::thread::id reader_thread() const { return reader_thread_; }

 private:
  void ScaleTwice(ScanParam& fw, const ScanParam& ap);
  void PadWider(ScanParam& fw, const ScanParam& ap);

  const Plan plan_;
  std::atomic<int> reads_{0};
  std::atomic<int> block_sizes_asked_{0};
  std::atomic<std::thread::id> reader_thread_;
};

}  // namespace cmddriver::testing
