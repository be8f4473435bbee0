// The client's module pipeline against the running service: Configure with
// settings the driver adjusts, metadata buffers of their own per object,
// the metadata of a page and none after a Read that wrote nothing, the
// host's cancel, the cancel code through IQRMHAL, and the named-buffer
// requests' documents.
#include <gtest/gtest.h>

#include <regex>

#include "common/xml_store.h"
#include "inproc_fixture.h"
#include "mk900_inproc.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "platform/bstr.h"
#include "platform/process.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"
#include "raster_payload.h"
#include "scanner_settings.h"
#include "service/testing/log_capture.h"

namespace inproctest {
namespace {

// A settings document whose sleep timeout the driver adjusts (result 12).
constexpr char16_t kAdjustedSettings[] =
    u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>300</Value></Range></SleepTimeout>"
    u"</HardwareSettings></Scanner>";

// The settings of a letter page at 100 dpi in `mode`, as the scan tool
// builds them.
std::u16string PageSettings(scantool::ScanMode mode) {
  scantool::ScanOptions options;
  options.mode = mode;
  options.resolution = 100;
  options.area = scantool::kAreaLetter;
  return scantool::current_settings_document(options);
}

// A colour page of 8.5 by 11 inches at 100 dpi (the width aligned down to
// the scanner's pixel bound).
constexpr size_t kColourPageBytes = 848u * 1100u * 3u;

LONG Pid() { return static_cast<LONG>(platform::current_process_id()); }

// The values that lines holding `key` give it ("key = value," up to the
// next comma or the line's end).
std::vector<std::string> ValuesOf(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::string> values;
  const std::regex pattern(key + " = ([^,]*)");
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) values.push_back(match[1]);
  }
  return values;
}

// A ring of the tool's payload; what it was handed is appended to `page`.
struct Payload {
  std::unique_ptr<scantool::RasterPayload> ring;
  std::vector<BYTE> page;
  // The document the last Produce of ProducePage handed on.
  std::u16string last_metadata;

  explicit Payload(ULONGLONG block_bytes = 0x80000, ULONG count = 8) {
    std::string error;
    ring = scantool::RasterPayload::make(block_bytes, count, error);
    EXPECT_TRUE(ring) << error;
  }
  IUnknown* get() const { return ring->object(); }
  // The boundary is the end of the page (3) or of the job (6): that of the
  // ring's current block, or of a block ProducePage took (produce_page takes
  // the blocks on a ring of its own and answers S_OK only once it took one
  // at either end).
  bool Ended() const {
    return produced_to_end || ring->boundary() == scantool::kBoundaryPage || ring->boundary() == scantool::kBoundaryJob;
  }
  bool Append(std::span<const uint8_t> data) {
    page.insert(page.end(), data.begin(), data.end());
    return true;
  }
  void TakeBlocks() {
    LONG reached = 0;
    EXPECT_TRUE(ring->take_filled([&](std::span<const uint8_t> data, LONG) { return Append(data); }, reached));
  }
  // The page through the tool's produce loop; the last result.
  HRESULT ProducePage(IQRMModule& module) {
    const HRESULT hr = scantool::produce_page(
        module, *ring, [&](std::span<const uint8_t> data) { return Append(data); },
        [&](HRESULT) { last_metadata = ring->metadata(); });
    produced_to_end = hr == S_OK;
    return hr;
  }
  bool produced_to_end = false;
};

struct Client {
  platform::ComPtr<IQRMHAL> hal = NewClient();
  platform::ComPtr<IQRMModule> module;

  Client() { EXPECT_EQ(hal->QueryInterface(IID_IQRMModule, module.put_void()), S_OK); }
  HRESULT Configure(IQRMModuleHost* host, const std::u16string& settings) {
    platform::Bstr text(settings);
    return module->Configure(0, nullptr, 0, host, text.get());
  }
};

class InProcPipelineTest : public InProcServiceTest {
 protected:
  void SetUp() override {
    InProcServiceTest::SetUp();
    log_ = std::make_unique<servicetest::LogCapture>(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  }
  void TearDown() override {
    log_.reset();
    InProcServiceTest::TearDown();
  }
  // An opened client.
  Client Opened() {
    Client client;
    EXPECT_EQ(CallControl(*client.hal.get(), QRMHAL_CC_OPEN, OpenRequest().c_str()).hr, S_OK);
    return client;
  }

  std::unique_ptr<servicetest::LogCapture> log_;
  std::atomic<bool> cancel_{false};
  std::atomic<unsigned> cancel_questions_{0};
  const platform::ComPtr<IQRMModuleHost> host_ = scantool::make_module_host(cancel_, &cancel_questions_);
};

TEST_F(InProcPipelineTest, AdjustedSettingsStillMakeTheMetadataBufferAndEachObjectNamesItsOwn) {
  Client first = Opened();
  Client second = Opened();
  Client unconfigured = Opened();
  EXPECT_EQ(first.Configure(host_.get(), kAdjustedSettings), QRMHAL_LLD_FAILED);
  EXPECT_EQ(first.Configure(host_.get(), kAdjustedSettings), QRMHAL_LLD_FAILED);
  EXPECT_EQ(second.Configure(host_.get(), kAdjustedSettings), QRMHAL_LLD_FAILED);
  log_->Take();
  // Unlocked, so the reads are refused; their names are in the trace.
  for (Client* client : {&first, &second, &unconfigured}) {
    Payload payload;
    EXPECT_EQ(client->module->Produce(payload.get()), QRMHAL_E_NOT_LOCKED);
  }
  const std::vector<std::string> names = ValuesOf(log_->Take(), "strMMMetaData");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("Meta_[0-9]+_[0-9]+_[0-9A-F]{16}"))) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex("Meta_[0-9]+_[0-9]+_[0-9A-F]{16}"))) << names[1];
  EXPECT_EQ(names[2], "None");
}

TEST_F(InProcPipelineTest, APageHandsOnItsMetadataAndAReadThatWroteNothingHandsOnNone) {
  Client client = Opened();
  LONG status = 0;
  ASSERT_EQ(client.hal->LockScanner(Pid(), &status, 5000), S_OK);
  ASSERT_EQ(client.Configure(host_.get(), PageSettings(scantool::ScanMode::grey)), S_OK);
  Payload page;
  EXPECT_EQ(page.ProducePage(*client.module.get()), S_OK);
  EXPECT_TRUE(page.Ended());
  EXPECT_FALSE(page.page.empty());
  EXPECT_NE(page.last_metadata.find(u"<Operation"), std::u16string::npos);
  EXPECT_GT(page.ring->background(0).size(), 0u);
  EXPECT_EQ(page.ring->background(0).size(), page.ring->background(1).size());
  EXPECT_GT(cancel_questions_, 0u);

  ASSERT_EQ(client.hal->UnlockScanner(&status), S_OK);
  Payload after;
  EXPECT_EQ(client.module->Produce(after.get()), QRMHAL_E_NOT_LOCKED);
  EXPECT_EQ(after.ring->metadata(), u"");
  EXPECT_EQ(after.ring->background(0).size(), 0u);
  EXPECT_EQ(after.ring->background(1).size(), 0u);
}

TEST_F(InProcPipelineTest, TheHostsCancelEndsTheJobAndTheNextConfigureScansAgain) {
  Client client = Opened();
  LONG status = 0;
  ASSERT_EQ(client.hal->LockScanner(Pid(), &status, 5000), S_OK);
  ASSERT_EQ(client.Configure(host_.get(), PageSettings(scantool::ScanMode::colour)), S_OK);
  cancel_ = true;
  log_->Take();
  Payload cancelled(0x80000, 2);
  EXPECT_EQ(client.module->Produce(cancelled.get()), E_ABORT);
  EXPECT_EQ(cancelled.ring->boundary(), 6);
  EXPECT_EQ(ValuesOf(log_->Take(), "lCC"), std::vector<std::string>{"0x0000000B"});

  cancel_ = false;
  ASSERT_EQ(client.Configure(host_.get(), PageSettings(scantool::ScanMode::colour)), S_OK);
  Payload next;
  EXPECT_EQ(next.ProducePage(*client.module.get()), S_OK);
  EXPECT_TRUE(next.Ended());
  EXPECT_EQ(next.page.size(), kColourPageBytes);
  EXPECT_EQ(client.hal->UnlockScanner(&status), S_OK);
}

// Without a partner, the cancel code of a client that reads through
// IQRMHAL reaches the service.
TEST_F(InProcPipelineTest, CancelCodeThroughIQRMHALReachesTheService) {
  Client client = Opened();
  LONG status = 0;
  ASSERT_EQ(client.hal->LockScanner(Pid(), &status, 5000), S_OK);
  // The settings go straight through IQRMHAL: no Configure chooses a source.
  ASSERT_EQ(CallControl(*client.hal.get(), QRMHAL_CC_SET_CURRENT, PageSettings(scantool::ScanMode::colour).c_str()).hr,
            S_OK);
  Payload small(0x10000, 2);
  platform::Bstr ring(small.ring->name());
  platform::Bstr none(u"None");
  // The ring fills before the page ends.
  EXPECT_EQ(client.hal->Read(ring.get(), none.get(), 3), S_OK);
  EXPECT_EQ(small.ring->boundary(), 1);
  log_->Take();
  EXPECT_EQ(CallControl(*client.hal.get(), QRMHAL_CC_CANCEL_OPERATION).hr, S_OK);
  EXPECT_EQ(ValuesOf(log_->Take(), "lCC"), std::vector<std::string>{"0x0000000B"});
  // The cancelled job gives nothing more: the reads that follow deliver a
  // new page whole (without the cancel they would finish the first one).
  small.TakeBlocks();
  const size_t before = small.page.size();
  EXPECT_GT(before, 0u);
  HRESULT hr = S_OK;
  for (int reads = 0; reads < 100 && hr == S_OK && !small.Ended(); ++reads) {
    small.TakeBlocks();
    hr = client.hal->Read(ring.get(), none.get(), 3);
  }
  small.TakeBlocks();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(small.page.size() - before, kColourPageBytes);
  EXPECT_EQ(client.hal->UnlockScanner(&status), S_OK);
}

// The named-buffer requests carry the name as XML text, whatever it holds.
class InProcRequests : public platform::testing::RootTest {};

TEST_F(InProcRequests, BufferNamesAreEscapedInTheirDocuments) {
  servicetest::LogCapture log(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  const auto memory = NewClient<IQRMMemMgr>(IID_IQRMMemMgr);
  const std::u16string name = u"a&b<c\"d";
  platform::Bstr text(name);
  log.Take();
  EXPECT_EQ(memory->CreateMMFile(text.get(), 4096), E_NOTIMPL);  // no service
  EXPECT_EQ(memory->ReleaseMMFile(text.get()), E_NOTIMPL);
  const std::regex sent("strXMLIn=(.*), pstrXMLOut=");
  std::vector<std::u16string> names;
  for (const std::string& line : log.Take()) {
    std::smatch match;
    if (!std::regex_search(line, match, sent)) continue;
    MSXML6StoreSTL store;
    std::u16string read;
    ASSERT_TRUE(store.LoadFromString(platform::to_utf16(match[1].str()).c_str())) << line;
    ASSERT_TRUE(store.Seek(u"/Parameters/MMFName") && store.GetText(read)) << line;
    names.push_back(read);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{name, name}));
}

TEST(InProcPluginPath, WithoutTheLibraryLoadedThereIsNoPath) {
  const auto ui = NewClient<IQRMUIModule>(IID_IQRMUIModule);
  BSTR path = SysAllocString(u"left over");
  const BSTR before = path;
  EXPECT_EQ(ui->DLLPath(&path), E_FAIL);
  EXPECT_EQ(path, nullptr);
  SysFreeString(before);
  EXPECT_EQ(ui->DLLPath(nullptr), E_FAIL);
}

}  // namespace
}  // namespace inproctest
