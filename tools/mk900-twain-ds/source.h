// One open session of the stand-in with an application: its capabilities,
// its TWAIN state (4 open, 5 enabled, 6 ready, 7 transferring), the job's
// pages and the thread that reports readiness.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend.h"
#include "capabilities.h"
#include "settings.h"

namespace twain_ds {

class Source {
 public:
  Source(const Settings& settings, const TW_ENTRYPOINT& manager, const TW_IDENTITY& application,
         const TW_IDENTITY& self, std::unique_ptr<Backend> backend);
  // Ends the readiness thread.
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // One triplet for this source: its reply, and in `detail` what it carried
  // or answered.
  ReplySpec Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::string& detail);
  // Opens the backend: when it cannot reach its scanner, every capability
  // request fails with the condition it gave.
  void Open();
  // Whether MSG_CLOSEDS may close it: only while it is not enabled (state
  // 4). A refusal is the reply, which DAT_STATUS then reports.
  ReplySpec CloseAllowed();
  // The condition of the last reply, for DAT_STATUS.
  TW_UINT16 Condition();
  // Ends the readiness thread and releases the backend; before MSG_CLOSEDS
  // is answered, so that the application may unload the library.
  void Close();

 private:
  ReplySpec Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, std::string& detail);
  ReplySpec Capability(TW_UINT16 msg, TW_CAPABILITY& capability, std::string& detail);
  ReplySpec Enable(std::string& detail);
  ReplySpec Disable();
  ReplySpec ImageInfo(TW_IMAGEINFO& info, std::string& detail);
  ReplySpec PageInfo(TW_MEMREF record, std::string& detail);
  ReplySpec Transfer(TW_IMAGEMEMXFER& transfer, std::string& detail);
  ReplySpec EndTransfer(TW_PENDINGXFERS& pending, std::string& detail);
  ReplySpec SetupTransfer(TW_SETUPMEMXFER& setup, std::string& detail);
  ReplySpec Layout(const TW_IMAGELAYOUT& layout, std::string& detail);
  ReplySpec Response(const TW_ELEMENT8* response, std::string& detail);

  PageRequest Request() const;
  // Starts the job's next page (with the lock held): state 6, or a
  // condition code.
  TW_UINT16 PreparePage();
  // What the backend answered to the start of the next page, `format` its
  // geometry (with the lock held): state 6, or a condition code.
  TW_UINT16 PageStarted(const ReplySpec& reply, const PageFormat& format);
  // The readiness thread: starts the first page, then notifies. The lock is
  // not held while the page starts: a page that waits for the scanner (its
  // lamp, another application's page) leaves the application's triplets
  // answered meanwhile, those that cancel it among them.
  void ReportReadiness();
  // A notification through the manager's DSM_Entry, traced.
  void Notify(TW_IDENTITY destination, TW_UINT16 dat, TW_UINT16 message);
  void JoinThread();

  const Settings settings_;
  const TW_ENTRYPOINT manager_;
  TW_IDENTITY application_;
  TW_IDENTITY self_;
  std::unique_ptr<Backend> backend_;

  std::mutex mutex_;  // guards what follows; never held while notifying or joining
  Capabilities capabilities_;
  int state_ = 4;
  TW_UINT16 condition_ = TWCC_SUCCESS;
  TW_UINT16 open_condition_ = TWCC_SUCCESS;
  // Why the page reported ready failed, answered by DAT_IMAGEINFO.
  std::optional<ReplySpec> page_failure_;
  uint32_t enables_answered_ = 0;
  uint32_t pages_left_ = 0;
  uint32_t page_number_ = 0;
  PageFormat format_;
  uint32_t next_row_ = 0;
  bool layout_set_ = false;
  double layout_[4] = {};  // left, top, right, bottom in inches

  std::thread thread_;
};

}  // namespace twain_ds
