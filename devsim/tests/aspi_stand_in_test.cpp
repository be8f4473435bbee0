// The ASPI layer stand-in (libwnaspi32.so, loaded from the build) over an
// MK900 unit that an mk900-devsim process attaches as an ASPI target: the
// target's address and listing, the support information, requests that
// complete, fail or find no unit, and a pending request whose unit stopped
// answering, ended by the no-progress deadline and signalled all the same.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "devsim/aspi_stand_in.h"
#include "devsim/testing/device_test_support.h"
#include "platform/device/aspi.h"
#include "platform/device/emulator_endpoint.h"
#include "platform/device/scsi_scanner.h"
#include "platform/event.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/testing/temp_root.h"

namespace devsim {
namespace {

using platform::AspiExecRequest;

TEST(AspiTargetPath, NamesAnAdapterAndAnIdInTheirRanges) {
  EXPECT_EQ(platform::aspi_target_path({2, 6}), "aspi:2:6");
  EXPECT_EQ(platform::parse_aspi_target_path("aspi:15:7"), (platform::AspiAddress{15, 7}));
  for (const char* bad :
       {"aspi:0:8", "aspi:16:0", "aspi:", "aspi:1", "aspi:01:2", "aspi:1:2:3", "aspi:-1:2", "ASPI:1:2", "aspi:1:"}) {
    EXPECT_FALSE(platform::parse_aspi_target_path(bad)) << bad;
  }
}

class AspiStandInTest : public platform::testing::RootTest {
 protected:
  // The 6-byte command `opcode` to SCSI id `id` on host adapter `adapter`,
  // with a data-in phase of `length` bytes (the allocation length) and the
  // fixture's event, which the layer signals when it answers pending.
  DWORD send(AspiExecRequest& r, BYTE adapter, BYTE id, BYTE opcode, BYTE* data, DWORD length) {
    r.SRB_HaId = adapter;
    r.SRB_Target = id;
    r.SRB_Flags =
        (length != 0 ? platform::ASPI_SRB_DIR_IN : platform::ASPI_SRB_DIR_NONE) | platform::ASPI_SRB_EVENT_NOTIFY;
    r.SRB_BufLen = length;
    r.SRB_BufPointer = data;
    r.SRB_SenseLen = platform::kAspiSenseLength;
    r.SRB_CDBLen = 6;
    r.CDBByte[0] = opcode;
    r.CDBByte[4] = static_cast<BYTE>(length);
    r.SRB_PostProc = &done_;
    return send_(&r);
  }

  platform::Module layer_ = platform::Module::load(platform::testing::build_lib_dir(), platform::kAspiLibraryFile);
  platform::GetASPI32SupportInfoFn* support_ =
      layer_.function<platform::GetASPI32SupportInfoFn>(platform::kAspiSupportInfoEntry);
  platform::SendASPI32CommandFn* send_ =
      layer_.function<platform::SendASPI32CommandFn>(platform::kAspiSendCommandEntry);
  platform::Event done_ = platform::Event::create(true, false);
};

TEST_F(AspiStandInTest, ServesTheTargetOfAnEmulatorProcess) {
  ASSERT_NE(support_, nullptr);
  ASSERT_NE(send_, nullptr);
  EXPECT_EQ(support_(), 0x0101u);  // ready, one host adapter even without targets

  testing::RunningEmulator unit("HVN90003333", {"--profile", "scsi", "--scsi", "aspi:2:6", "--page", "pattern"});
  ASSERT_TRUE(unit.started());
  EXPECT_EQ(unit.path(), "aspi:2:6");
  EXPECT_TRUE(platform::emulator::list_scsi_endpoints().empty());  // no scanner node
  EXPECT_EQ(platform::list_aspi_targets(), (std::vector<platform::AspiAddress>{{2, 6}}));
  EXPECT_EQ(support_(), 0x0103u);

  AspiExecRequest r;
  BYTE inquiry[96] = {};
  EXPECT_EQ(send(r, 2, 6, 0x12, inquiry, sizeof inquiry), platform::ASPI_SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 24), "CORVANE RS-270          ");
  AspiExecRequest nobody;
  EXPECT_EQ(send(nobody, 2, 5, 0x12, inquiry, sizeof inquiry), platform::ASPI_SS_NO_DEVICE);

  ASSERT_EQ(unit.ctl("fault sense 4 60 00 at 00").exit_code, 0);
  AspiExecRequest check;
  EXPECT_EQ(send(check, 2, 6, 0x00, nullptr, 0), platform::ASPI_SS_ERR);
  EXPECT_EQ(check.SRB_TargStat, platform::kScsiStatusCheckCondition);
  EXPECT_EQ(check.SenseArea[2] & 0x0F, 4);
  EXPECT_EQ(check.SenseArea[12], 0x60);

  // Pending: the layer's thread ends the stalled request at the deadline.
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, aspi_stand_in::kSettingsKey), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword(aspi_stand_in::kPendingValue, 1), ERROR_SUCCESS);
  ASSERT_EQ(unit.ctl("fault stall at 00").exit_code, 0);
  ::setenv("MK900_IO_WATCHDOG_MS", "300", 1);
  AspiExecRequest stalled;
  EXPECT_EQ(send(stalled, 2, 6, 0x00, nullptr, 0), platform::ASPI_SS_PENDING);
  EXPECT_EQ(done_.wait(30000), WAIT_OBJECT_0);
  ::unsetenv("MK900_IO_WATCHDOG_MS");
  EXPECT_EQ(stalled.SRB_Status, platform::ASPI_SS_ERR);
  EXPECT_EQ(stalled.SRB_HaStat, platform::ASPI_HASTAT_TIMEOUT);

  // The next request opens the target again and completes.
  done_.reset();
  AspiExecRequest again;
  EXPECT_EQ(send(again, 2, 6, 0x00, nullptr, 0), platform::ASPI_SS_PENDING);
  EXPECT_EQ(done_.wait(30000), WAIT_OBJECT_0);
  EXPECT_EQ(again.SRB_Status, platform::ASPI_SS_COMP);
}

}  // namespace
}  // namespace devsim
