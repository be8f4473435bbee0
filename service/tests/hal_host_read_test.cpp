// Read out of process: this test's process is the client, hal_test_host
// serves the scanner object over the real drivers and mk900-devsim, and the
// host fills the ring and the metadata buffer the client made.
#include <gtest/gtest.h>

#include "hal_host_fixture.h"
#include "platform/process.h"
#include "read_client.h"

namespace servicetest {
namespace {

TEST_F(EmulatorHostTest, ClientProcessGetsItsPageInItsOwnRing) {
  platform::ComPtr<IQRMHAL> object = CreateHostObject();
  ASSERT_TRUE(object);
  ASSERT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  const HRESULT set = CallControl(object.get(), QRMHAL_CC_SET_CURRENT, StreamSettings(u"Gray10", 100).c_str()).hr;
  ASSERT_TRUE(set == S_OK || set == QRMHAL_LLD_FAILED) << set;
  LONG status = 0;
  ASSERT_EQ(object->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, 1000), S_OK);

  ClientRing ring(0x20000, 16);
  ClientMeta meta;
  platform::Bstr raster_name(ring.name()), meta_name(meta.name());
  EXPECT_EQ(object->Read(raster_name.get(), meta_name.get(), 3), S_OK);
  const std::vector<FilledBlock> blocks = ring.TakeAll();
  ASSERT_FALSE(blocks.empty());
  LONG lines = 0;
  size_t bytes = 0;
  for (const FilledBlock& b : blocks) {
    EXPECT_EQ(b.line_offset, lines);
    EXPECT_EQ(b.data.size(), size_t(b.number_of_lines) * size_t(b.bytes_per_line));
    lines += b.number_of_lines;
    bytes += b.data.size();
  }
  EXPECT_EQ(blocks.back().boundary, 6);
  EXPECT_EQ(lines, 1100);
  EXPECT_EQ(bytes, 848u * 1100u);
  const MetaContents m = meta.Read();
  EXPECT_EQ(CountResults(m.xml), static_cast<int>(blocks.size()));
  EXPECT_GT(m.header.background_bytes, 0u);

  EXPECT_EQ(object->UnlockScanner(&status), S_OK);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_CLOSE).hr, S_OK);
}

}  // namespace
}  // namespace servicetest
