// The choice of the scanner that scans, with the MK900 paired with the
// sheet-feeder partner stand-in, against the running service over the
// emulator: which side each Configure reaches, whose page Produce gives
// (the emulator's chart or the stand-in's flat grey page) and the flatbed's
// take-over when the feeder runs out of paper.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/xml_store.h"
#include "hal_client.h"
#include "inproc/testing/partner_stand_in.h"
#include "mk900_inproc.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "scan_sources.h"
#include "service/testing/log_capture.h"
#include "service/testing/running_service_fixture.h"

namespace {

using partnertest::PartnerStandIn;
using namespace scantool;
namespace fp = feeder_partner;

// A small ring, so that a page takes several Produce calls.
constexpr ULONGLONG kBlockBytes = 64 * 1024;
constexpr ULONG kBlockCount = 4;

struct Page {
  HRESULT first = E_FAIL;  // the result of the page's first Produce
  HRESULT result = E_FAIL;
  std::vector<uint8_t> bytes;
  // The stand-in's page is one grey value; the emulator's chart is not.
  bool flat() const {
    return !bytes.empty() && std::ranges::all_of(bytes, [&](uint8_t b) { return b == bytes[0]; });
  }
};

class CombinedScanTest : public servicetest::RunningServiceTest {
 protected:
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    const auto scanner = choose_scanner("", error);
    ASSERT_TRUE(scanner) << error;
    open_request_ = open_request(platform::to_utf16(scanner->hal_class));
  }

  // A new client, opened (paired with the installed stand-in), locked, with
  // the combined supported settings read.
  platform::ComPtr<IQRMModule> OpenClient() {
    platform::ComPtr<IQRMModule> client;
    EXPECT_EQ(CQRMHALMK900InProc::CreateInstance(nullptr, IID_IQRMModule, client.put_void()), S_OK);
    platform::Bstr open(open_request_);
    EXPECT_EQ(Control(*client.get(), QRMHAL_CC_OPEN, open.get()), S_OK);
    platform::ComPtr<IQRMHAL> hal;
    client->QueryInterface(IID_IQRMHAL, hal.put_void());
    LONG status = 0;
    EXPECT_EQ(hal->LockScanner(static_cast<LONG>(getpid()), &status, 5000), S_OK);
    EXPECT_EQ(Control(*client.get(), QRMHAL_CC_GET_SUPPORTED, nullptr, &supported_), S_OK);
    return client;
  }

  // Unlocks and closes a client of OpenClient, as a host ends its session.
  // A release alone is not answered: the service may take it after the
  // caller's next open, which the scan the client read then still holds
  // off (QRMHAL_BUSY).
  static void CloseClient(IQRMModule& client) {
    platform::ComPtr<IQRMHAL> hal;
    ASSERT_EQ(client.QueryInterface(IID_IQRMHAL, hal.put_void()), S_OK);
    LONG status = 0;
    EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
    EXPECT_EQ(Control(client, QRMHAL_CC_CLOSE, nullptr), S_OK);
  }

  static HRESULT Control(IQRMModule& client, LONG code, BSTR in, std::u16string* reply = nullptr) {
    platform::Bstr out;
    platform::Variant buf_in;
    platform::Variant buf_out;
    const HRESULT hr = client.Control(code, in, out.out(), buf_in.get(), buf_out.get());
    if (reply) *reply = out.str();
    return hr;
  }

  // Settings choosing `sources` (grey, 100 dpi, 30 mm square on the
  // flatbed); `on_and_off` leaves both auto-feed values in the feeders.
  std::u16string Settings(const std::vector<std::string>& sources, bool on_and_off) {
    ScanOptions options;
    options.mode = ScanMode::grey;
    options.resolution = 100;
    options.area = {0, 0, 354, 354};
    options.sources = sources;
    std::string error;
    MSXML6StoreSTL offered;
    EXPECT_TRUE(offered.LoadFromString(supported_.c_str()));
    std::u16string settings = source_settings_document(options, offered, error).value_or(u"");
    EXPECT_FALSE(settings.empty()) << error;
    if (on_and_off) {
      const auto at = settings.find(u">On</Value>");
      EXPECT_NE(at, std::u16string::npos);
      if (at != std::u16string::npos) settings.insert(at + 11, u"<Value>Off</Value>");
    }
    return settings;
  }

  // A page through the scan tool's produce loop, with the first call's result.
  Page ProducePage(IQRMModule& client) {
    std::string error;
    const std::unique_ptr<RasterPayload> payload = RasterPayload::make(kBlockBytes, kBlockCount, error);
    EXPECT_TRUE(payload) << error;
    Page page;
    int calls = 0;
    page.result = produce_page(
        client, *payload,
        [&](std::span<const uint8_t> data) {
          page.bytes.insert(page.bytes.end(), data.begin(), data.end());
          return true;
        },
        [&](HRESULT hr) {
          if (calls++ == 0) page.first = hr;
        });
    return page;
  }

  static size_t Count(const PartnerStandIn& partner, const char* operation) {
    return std::ranges::count(partner.calls(), std::string(operation), &partnertest::PartnerCall::operation);
  }
  // Whether the client's lines since the last look show a SET_CURRENT sent
  // to the MK900's service.
  static bool Mk900Configured(servicetest::LogCapture& log) {
    return std::ranges::any_of(
        log.Take(), [](const std::string& line) { return line.find("lCC = 0x00000008") != std::string::npos; });
  }

  std::u16string open_request_;
  std::u16string supported_;
  std::atomic<bool> cancel_{false};
  const platform::ComPtr<IQRMModuleHost> host_ = make_module_host(cancel_);
};

TEST_F(CombinedScanTest, SelectionPaperAndAutoFeedChooseTheScanner) {
  struct Row {
    const char* name;
    std::vector<std::string> sources;
    const char* sensor;
    DWORD sheets;
    bool on_and_off;
    const char* fail;
    bool mk900_configured;
    bool partner_configured;
    HRESULT first;      // the first Produce's result
    bool partner_page;  // the page is the stand-in's (else the chart, or none)
    size_t partner_produces;
  };
  const Row rows[] = {
      {"flatbed only", {"Flatbed"}, "paper", 1, false, "", true, false, S_OK, false, 0},
      {"feeder with paper", {"ADF"}, "paper", 1, false, "", false, true, S_OK, true, 0},
      {"feeder without paper", {"ADF"}, "empty", 0, false, "", true, false, S_OK, false, 0},
      {"no source", {}, "paper", 1, false, "", false, true, S_OK, true, 0},
      {"both, auto-feed, paper", {"Flatbed", "ADF"}, "paper", 1, false, "", true, true, S_OK, true, 0},
      {"both, feeder runs dry", {"Flatbed", "ADF"}, "paper", 0, false, "", true, true, S_OK, false, 1},
      {"both, feeder fails", {"Flatbed", "ADF"}, "paper", 1, false, "produce=0x80004005", true, true, E_FAIL, false, 2},
      {"both, On and Off is off", {"Flatbed", "ADF"}, "paper", 0, true, "", false, true, E_FAIL, false, 2},
  };
  const PartnerStandIn partner = PartnerStandIn::install();
  servicetest::LogCapture log(u"MK900IPHAL", CQRMHALScannerInProc::kFeature);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    partner.set(fp::kSensorValue, row.sensor);
    partner.set(fp::kSheetsValue, row.sheets);
    partner.set(fp::kFailValue, row.fail);
    const platform::ComPtr<IQRMModule> client = OpenClient();
    const platform::Bstr settings(Settings(row.sources, row.on_and_off));
    log.Take();
    partner.clear_calls();

    EXPECT_EQ(client->Configure(0, nullptr, 0, host_.get(), settings.get()), S_OK);
    EXPECT_EQ(Mk900Configured(log), row.mk900_configured);
    EXPECT_EQ(Count(partner, "Configure"), row.partner_configured ? 1u : 0u);
    const Page page = ProducePage(*client.get());
    EXPECT_EQ(page.first, row.first);
    if (row.first == S_OK) {
      EXPECT_EQ(page.result, S_OK);
      EXPECT_EQ(page.flat(), row.partner_page);
    }
    // After a failure without the fallback the next call goes to the
    // partner again; after the fallback only the MK900 produces.
    if (page.result != S_OK) client->Produce(nullptr);
    if (!row.partner_page) {
      EXPECT_EQ(Count(partner, "Produce"), row.partner_produces);
    }
    CloseClient(*client.get());
  }
}

// The MK900's part of a configuration refuses a precursor; when it runs
// first (flatbed and an auto-fed feeder) the partner is not configured.
TEST_F(CombinedScanTest, OwnPartRefusesAPrecursorBeforeThePartnerIsAsked) {
  const PartnerStandIn partner = PartnerStandIn::install();
  partner.set(fp::kSheetsValue, 1);
  for (const std::vector<std::string>& sources : {std::vector<std::string>{"Flatbed"}, {"Flatbed", "ADF"}}) {
    const platform::ComPtr<IQRMModule> client = OpenClient();
    const platform::Bstr settings(Settings(sources, false));
    partner.clear_calls();
    EXPECT_EQ(client->Configure(0, host_.get(), 0, host_.get(), settings.get()), E_FAIL);
    EXPECT_EQ(Count(partner, "Configure"), 0u);
  }
}

// The documents and flags are shared by the settings merge and the source
// choice: GET_CURRENT and RESET_SETTINGS merging on one thread beside
// Configure and Produce on another (the thread sanitizer's build runs this
// too, by the fixture's name).
class InProcConcurrencyWithPartner : public CombinedScanTest {};

TEST_F(InProcConcurrencyWithPartner, MergesBesideConfigureAndProduce) {
  const PartnerStandIn partner = PartnerStandIn::install();
  partner.set(fp::kSheetsValue, 1000);
  const platform::ComPtr<IQRMModule> client = OpenClient();
  const platform::Bstr settings(Settings({"Flatbed", "ADF"}, false));
  std::string error;
  const std::unique_ptr<RasterPayload> payload = RasterPayload::make(kBlockBytes, kBlockCount, error);
  ASSERT_TRUE(payload) << error;

  std::atomic<bool> done{false};
  std::thread merging([&] {
    for (int call = 0; !done; ++call) {
      // Every other merge rebuilds the combined document from the kept ones.
      std::u16string merged;
      const LONG code = call % 2 ? QRMHAL_CC_RESET_SETTINGS : QRMHAL_CC_GET_CURRENT;
      EXPECT_EQ(Control(*client.get(), code, nullptr, &merged), S_OK);
      EXPECT_NE(merged.find(u"CombinedName"), std::u16string::npos);
    }
  });
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(client->Configure(0, nullptr, 0, host_.get(), settings.get()), S_OK);
    EXPECT_EQ(client->Produce(payload->object()), S_OK);
    LONG reached = 0;
    payload->take_filled([](std::span<const uint8_t>, LONG) { return true; }, reached);
  }
  done = true;
  merging.join();
}

}  // namespace
