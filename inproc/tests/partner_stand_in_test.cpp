// The partner stand-in as the combined client's tests and the scan tool's
// meet it: created through its INPROC_CLSID in this process, it serves one
// flat grey page per sheet into the host's ring of raster blocks and
// answers "no documents" when no sheet is left.
#include <gtest/gtest.h>

#include <string>

#include "inproc/testing/partner_stand_in.h"
#include "install.h"
#include "mk900/qrm_module.h"
#include "mk900/qrmhal.h"
#include "mk900/raster_transfer.h"
#include "pipeline_session.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

namespace fp = feeder_partner;

constexpr ULONGLONG kBlockBytes = 16 * 1024;
constexpr ULONG kBlocks = 4;

class PartnerStandInTest : public platform::testing::RootTest {
 protected:
  // The system's libraries, the transfer components among them, as the
  // installer places and registers them.
  void SetUp() override {
    const mk900install::Result installed = mk900install::install({});
    ASSERT_TRUE(installed.ok) << installed.error;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
};

// What the host took from the ring for one page.
struct Page {
  ULONGLONG bytes = 0;
  LONG boundary = 0;
  LONG bytes_per_line = 0;
  bool grey = true;
  int produce_calls = 0;
  std::u16string first_operation;  // the metadata document of the first Produce
};

Page ProducePage(IQRMModule& module, IRasterBlocks& ring, IRasterBlock& block) {
  Page page;
  while (page.boundary != 3 && page.boundary != 6 && page.produce_calls < 1000) {
    ++page.produce_calls;
    if (module.Produce(&ring) != S_OK) break;
    if (page.produce_calls == 1) {
      platform::Bstr operation;
      block.GetMetadata(operation.out());
      page.first_operation = operation.str();
    }
    while (ring.NextFilledBlock() == S_OK) {
      ULONGLONG size = 0;
      BYTE* view = nullptr;
      ring.GetDataSize(&size);
      block.GetBoundary(&page.boundary);
      block.GetBytesPerLine(&page.bytes_per_line);
      if (ring.MapBlock(0, size, &view) == S_OK && view) {
        for (ULONGLONG i = 0; i < size; ++i) page.grey = page.grey && view[i] == 0x80;
        ring.UnmapBlock(view);
      }
      page.bytes += size;
      ring.FreeBlock();
    }
  }
  return page;
}

TEST_F(PartnerStandInTest, ServesAGreyPagePerSheetThenNoDocuments) {
  partnertest::PartnerOptions options;
  options.combine_from = "";
  const partnertest::PartnerStandIn stand_in = partnertest::PartnerStandIn::install(options);
  stand_in.set(fp::kSheetsValue, 2);

  platform::ComPtr<IQRMHAL> partner;
  ASSERT_EQ(CoCreateInstance(fp::CLSID_FeederPartner, nullptr, CLSCTX_ALL, IID_IQRMHAL, partner.put_void()), S_OK);
  platform::Bstr open(scantool::open_request(platform::to_utf16(options.service_class)));
  platform::Bstr reply;
  VARIANT in;
  VARIANT out;
  VariantInit(&in);
  VariantInit(&out);
  ASSERT_EQ(partner->Control(QRMHAL_CC_OPEN, open.get(), reply.out(), &in, &out), S_OK);
  ASSERT_EQ(partner->Control(QRMHAL_CC_GET_SUPPORTED, nullptr, reply.out(), &in, &out), S_OK);

  // Grey at 150 dpi, 8.5 x 11 inches: 1275 bytes per line, 1650 lines.
  std::u16string settings(reply.view());
  const std::u16string_view stream = u"ID=\"ADFGray\" Type=\"Gray\" BitDepth=\"8\"";
  settings.insert(settings.find(stream) + stream.size(), u" IsSet=\"true\"");
  const size_t gray = settings.find(u"ID=\"ADFGray\"");
  const std::u16string_view current = u"<Value IsCurrent=\"true\" IsDefault=\"true\">200</Value>";
  const std::u16string_view plain = u"<Value>150</Value>";
  settings.replace(settings.find(current, gray), current.size(), u"<Value>200</Value>");
  settings.replace(settings.find(plain, gray), plain.size(), u"<Value IsCurrent=\"true\">150</Value>");

  platform::ComPtr<IQRMModule> module;
  ASSERT_EQ(partner->QueryInterface(IID_IQRMModule, module.put_void()), S_OK);
  platform::Bstr configured(settings);
  ASSERT_EQ(module->Configure(0, nullptr, 0, nullptr, configured.get()), S_OK);

  platform::ComPtr<IRasterBlocks> ring;
  platform::ComPtr<IRasterBlock> block;
  ASSERT_EQ(CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, ring.put_void()), S_OK);
  ASSERT_EQ(ring->Allocate(kBlockBytes, kBlocks), S_OK);
  ASSERT_EQ(ring->QueryInterface(IID_IRasterBlock, block.put_void()), S_OK);

  const Page first = ProducePage(*module.get(), *ring.get(), *block.get());
  EXPECT_EQ(first.boundary, 3);
  EXPECT_EQ(first.bytes_per_line, 1275);
  EXPECT_EQ(first.bytes, 1275u * 1650u);
  EXPECT_TRUE(first.grey);
  EXPECT_GT(first.produce_calls, 1);  // the ring filled before the page ended
  // Each Produce's Operation document describes the image as the low-level
  // driver's read metadata does.
  EXPECT_NE(first.first_operation.find(u"<BytesPerLine>1275</BytesPerLine>"), std::u16string::npos);
  EXPECT_NE(first.first_operation.find(u"<EstimateLength>1650</EstimateLength>"), std::u16string::npos);
  const Page second = ProducePage(*module.get(), *ring.get(), *block.get());
  EXPECT_EQ(second.boundary, 6);
  EXPECT_EQ(second.bytes, first.bytes);

  EXPECT_EQ(module->Produce(ring.get()), E_FAIL);
  platform::Bstr metadata;
  ASSERT_EQ(block->GetMetadata(metadata.out()), S_OK);
  EXPECT_NE(metadata.view().find(u"<ErrorCode>7</ErrorCode>"), std::u16string_view::npos);
  EXPECT_EQ(partner->Control(QRMHAL_CC_CLOSE, nullptr, reply.out(), &in, &out), S_OK);
}

}  // namespace
