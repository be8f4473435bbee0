/*
 * Implements the page-session helpers: OpenLockedSession makes an object, opens the device,
 * applies stream settings and locks the scanner for this process; ReadPage drains one page through
 * a client ring and metadata buffer; ScanPageInNewSession chains both, then unlocks before
 * closing.
 */
#include "page_sessions.h"

#include "platform/bstr.h"
#include "platform/process.h"
#include "read_client.h"
#include "service_fixture.h"

namespace servicetest {

platform::ComPtr<IQRMHAL> PageSessionTest::OpenLockedSession(const char16_t* stream, int dpi) {
  platform::ComPtr<IQRMHAL> object = CreateServiceObject();
  if (!object) return {};
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_OPEN).hr, S_OK);
  const HRESULT set = CallControl(object.get(), QRMHAL_CC_SET_CURRENT, StreamSettings(stream, dpi).c_str()).hr;
  // Either result is accepted here, so the session still goes on to the lock.
  EXPECT_TRUE(set == S_OK || set == QRMHAL_LLD_FAILED) << set;
  LONG status = 0;
  EXPECT_EQ(object->LockScanner(static_cast<LONG>(platform::current_process_id()), &status, 5000), S_OK);
  return object;
}

LONG PageSessionTest::ReadPage(IQRMHAL* object) {
  ClientRing ring(0x20000, 16);
  ClientMeta meta;
  platform::Bstr raster_name(ring.name()), meta_name(meta.name());
  LONG lines = 0;
  // Starting at 1 forces the first Read; another follows only while the last block taken reports
  // boundary 1.
  for (LONG boundary = 1; boundary == 1;) {
    const HRESULT hr = object->Read(raster_name.get(), meta_name.get(), 3);
    EXPECT_EQ(hr, S_OK);
    const std::vector<FilledBlock> blocks = ring.TakeAll();
    // A failed Read or an empty take ends the page with the lines counted so far.
    if (hr != S_OK || blocks.empty()) break;
    for (const FilledBlock& block : blocks) lines += block.number_of_lines;
    boundary = blocks.back().boundary;
  }
  return lines;
}

LONG PageSessionTest::ScanPageInNewSession() {
  platform::ComPtr<IQRMHAL> object = OpenLockedSession(u"Gray10", 100);
  // -1 keeps "no object" apart from a page that read zero lines.
  if (!object) return -1;
  const LONG lines = ReadPage(object.get());
  LONG status = 0;
  EXPECT_EQ(object->UnlockScanner(&status), S_OK);
  EXPECT_EQ(CallControl(object.get(), QRMHAL_CC_CLOSE).hr, S_OK);
  return lines;
}

}  // namespace servicetest
