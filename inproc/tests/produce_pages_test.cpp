// Pages through the in-process client's Configure and Produce, with the
// scan tool's pipeline host (the one mk900-scan uses), against the running
// service and the emulator's chart: each mode's page, Produce with and
// without the client's metadata buffer, and the host's cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "hal_client.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "platform/wide_string.h"
#include "result_text.h"
#include "scan_options.h"
#include "scanner_settings.h"
#include "service/testing/running_service_fixture.h"

namespace {

using namespace scantool;

// Letter at 100 dpi: 848 pixels (aligned to the scanner's pixel bound) by
// 1100 lines.
constexpr uint32_t kPixels = 848;
constexpr uint32_t kLines = 1100;

ScanOptions letter_at_100(ScanMode mode) {
  ScanOptions options;
  options.mode = mode;
  options.resolution = 100;
  options.area = kAreaLetter;
  return options;
}

struct Page {
  HRESULT result = E_FAIL;
  std::vector<uint8_t> bytes;
  // The Operation document of the page's first Produce.
  std::u16string first_operation;
};

class InprocPages : public servicetest::RunningServiceTest {
 protected:
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    const auto scanner = choose_scanner("", error);
    ASSERT_TRUE(scanner) << error;
    const auto inproc = platform::parse_guid(scanner->inproc_class);
    ASSERT_TRUE(inproc) << "the service wrote no INPROC_CLSID";
    ASSERT_FALSE(session_.create(*inproc));
    ASSERT_FALSE(session_.open(scanner->hal_class));
    ASSERT_FALSE(session_.lock());
  }

  std::unique_ptr<RasterPayload> payload() {
    std::string error;
    auto made = RasterPayload::make(kPayloadBlockBytes, kPayloadBlockCount, error);
    EXPECT_TRUE(made) << error;
    return made;
  }
  Page produce_page(RasterPayload& payload) {
    Page page;
    page.result = session_.produce_page(
        payload,
        [&](std::span<const uint8_t> data) {
          page.bytes.insert(page.bytes.end(), data.begin(), data.end());
          return true;
        },
        [&](HRESULT) {
          if (page.first_operation.empty()) page.first_operation = session_.operation();
        });
    return page;
  }

  // The chart's corner marks (squares of 120 by 120 at 150 from each
  // corner, in 1/600 inch) are dark, the paper beside them light.
  static void expect_chart(const std::vector<uint8_t>& page, int bits) {
    const size_t bytes_per_line = size_t{kPixels} * bits / 8;
    ASSERT_EQ(page.size(), bytes_per_line * kLines);
    const auto dark = [&](uint32_t x, uint32_t y) {
      const size_t line = size_t{y} * bytes_per_line;
      // Line art is WhiteIsZero, grey and colour BlackIsZero.
      if (bits == 1) return ((page[line + x / 8] >> (7 - x % 8)) & 1) == 1;
      return page[line + size_t{x} * bits / 8] < 64;
    };
    for (const uint32_t x : {35u, kPixels - 35u}) {
      for (const uint32_t y : {35u, kLines - 35u}) {
        EXPECT_TRUE(dark(x, y)) << x << "," << y;
        EXPECT_FALSE(dark(x - 14, y)) << x << "," << y;
      }
    }
  }

  std::atomic<bool> cancel_{false};
  const platform::ComPtr<IQRMModuleHost> host_ = make_module_host(cancel_);
  PipelineSession session_;
};

TEST_F(InprocPages, EachModeGivesTheChart) {
  const struct {
    ScanMode mode;
    int bits;
  } cases[] = {{ScanMode::colour, 24}, {ScanMode::grey, 8}, {ScanMode::lineart, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(mode_name(c.mode));
    ASSERT_FALSE(session_.configure(current_settings_document(letter_at_100(c.mode)), host_.get()));
    const auto ring = payload();
    const Page page = produce_page(*ring);
    ASSERT_EQ(page.result, S_OK) << platform::to_utf8(session_.operation());
    EXPECT_EQ(element_number(session_.operation(), u"Width"), kPixels);
    EXPECT_EQ(element_number(session_.operation(), u"BitsPerPixel"), static_cast<uint32_t>(c.bits));
    expect_chart(page.bytes, c.bits);
  }
}

// Without a Configure the client has no metadata buffer: the page comes
// whole, with no document handed on; after one the payload gets the
// Operation document of each Read.
TEST_F(InprocPages, ProduceWithAndWithoutTheMetadataBuffer) {
  const ScanOptions grey = letter_at_100(ScanMode::grey);
  ASSERT_EQ(control(session_.hal(), QRMHAL_CC_SET_CURRENT, current_settings_document(grey)), S_OK);
  auto ring = payload();
  Page page = produce_page(*ring);
  ASSERT_EQ(page.result, S_OK);
  EXPECT_EQ(session_.operation(), u"") << "a document without a metadata buffer";
  expect_chart(page.bytes, 8);

  ASSERT_FALSE(session_.configure(current_settings_document(grey), host_.get()));
  ring = payload();
  page = produce_page(*ring);
  ASSERT_EQ(page.result, S_OK);
  EXPECT_NE(session_.operation().find(u"<Result"), std::u16string::npos);
  EXPECT_EQ(element_number(session_.operation(), u"EstimateLength"), kLines);
  expect_chart(page.bytes, 8);
}

// The host's cancel seen after a Read: the client cancels the job, marks the
// payload with the end of the job and answers E_ABORT; the next Configure
// and Produce scan the page again from its start.
TEST_F(InprocPages, CancelThroughTheHostEndsTheJobAndTheNextPageScans) {
  const ScanOptions colour = letter_at_100(ScanMode::colour);
  ASSERT_FALSE(session_.configure(current_settings_document(colour), host_.get()));
  // A ring of two blocks holds a part of the page only.
  std::string error;
  const auto small = RasterPayload::make(kPayloadBlockBytes, 2, error);
  ASSERT_TRUE(small) << error;
  cancel_ = true;
  EXPECT_EQ(session_.produce(*small), E_ABORT);
  platform::ComPtr<IRasterBlocks> ring;
  ASSERT_EQ(small->object()->QueryInterface(IID_IRasterBlocks, ring.put_void()), S_OK);
  LONG boundary = 0;
  ASSERT_EQ(ring->GetRingBoundary(&boundary), S_OK);
  EXPECT_EQ(boundary, kBoundaryJob);

  cancel_ = false;
  ASSERT_FALSE(session_.configure(current_settings_document(colour), host_.get()));
  const auto fresh = payload();
  const Page page = produce_page(*fresh);
  ASSERT_EQ(page.result, S_OK) << platform::to_utf8(session_.operation());
  EXPECT_EQ(element_number(page.first_operation, u"LineOffset"), 0u) << "the cancelled job went on";
  expect_chart(page.bytes, 24);
}

}  // namespace
