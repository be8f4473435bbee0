// The SCSI generic backend's rules without hardware: node names and numbers,
// which INQUIRY data is listed, the kernel request made of a pass-through
// command and its result read back, and a node folder holding no scanner.
#include "platform/device/scsi_generic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "platform/device/device_connection.h"
#include "platform/testing/temp_root.h"

namespace platform::scsi_generic {
namespace {

// sg_number takes only "sg" followed by decimal digits: "sg0" is accepted but "sg01" is not, so a
// leading zero is refused once more digits follow, and any extra character before or after fails.
TEST(ScsiGeneric, NodeNamesAndNumbers) {
  const std::pair<const char*, std::optional<unsigned>> names[] = {
      {"sg0", 0u}, {"sg17", 17u}, {"sg", {}}, {"sg01", {}}, {"sga", {}}, {"sda", {}}, {"sg1x", {}}, {"xsg1", {}},
  };
  for (const auto& [name, number] : names) EXPECT_EQ(sg_number(name), number) << name;

  const unsigned taken[] = {0, 2, 3};
  // free_nodes counts up from zero and skips taken numbers until it has as many as asked: with 0,
  // 2 and 3 taken, asking for 3 gives 1, 4, 5.
  EXPECT_EQ(free_nodes(taken, 3), (std::vector<unsigned>{1, 4, 5}));
  EXPECT_TRUE(free_nodes(taken, 0).empty());
  // With every number below kMaxScsiScannerNode taken, asking for two gives just one entry,
  // kMaxScsiScannerNode itself.
  std::vector<unsigned> all(kMaxScsiScannerNode);
  for (unsigned n = 0; n < kMaxScsiScannerNode; ++n) all[n] = n;
  EXPECT_EQ(free_nodes(all, 2), (std::vector<unsigned>{kMaxScsiScannerNode}));
}

TEST(ScsiGeneric, ListsOnlyScannersOfAcceptedModels) {
  const ScsiModel models[] = {{"CORVANE", "RS-270"}};
  // Builds 36 bytes of INQUIRY data padded with spaces: byte 0 holds the qualifier and device
  // type, the vendor starts at offset 8 and the product at offset 16.
  auto inquiry = [](BYTE type, const char* vendor, const char* product) {
    std::vector<BYTE> q(36, ' ');
    q[0] = type;
    std::copy_n(vendor, std::strlen(vendor), q.begin() + 8);
    std::copy_n(product, std::strlen(product), q.begin() + 16);
    return q;
  };
  EXPECT_TRUE(is_listed_scanner(inquiry(0x06, "CORVANE", "RS-270"), models));
  // Vendor and product match regardless of letter case.
  EXPECT_TRUE(is_listed_scanner(inquiry(0x06, "corvane", "rs-270"), models));
  EXPECT_FALSE(is_listed_scanner(inquiry(0x00, "CORVANE", "RS-270"), models));  // a disk
  EXPECT_FALSE(is_listed_scanner(inquiry(0x26, "CORVANE", "RS-270"), models));  // not connected
  // A product that only begins with the accepted name is not a match.
  EXPECT_FALSE(is_listed_scanner(inquiry(0x06, "CORVANE", "RS-2700"), models));
  EXPECT_FALSE(is_listed_scanner(std::vector<BYTE>(31, 0x06), models));
}

TEST(ScsiGeneric, KernelRequestAndItsResult) {
  // The CDB is 10 bytes long, so cdb_length is expected to be 10.
  BYTE cdb[10] = {0x28};
  BYTE data[64] = {};
  const struct {
    ScsiDirection direction;
    KernelDirection kernel;
    unsigned length;
  } directions[] = {{ScsiDirection::in, KernelDirection::from_device, 64},
                    {ScsiDirection::out, KernelDirection::to_device, 64},
                    {ScsiDirection::none, KernelDirection::none, 0}};
  // Each direction maps to its kernel direction; the transfer length is the full 64-byte buffer,
  // or 0 when no data moves.
  for (const auto& d : directions) {
    const KernelRequest r = to_kernel({cdb, d.direction, data}, std::chrono::milliseconds(30000));
    EXPECT_EQ(r.direction, d.kernel);
    EXPECT_EQ(r.transfer_length, d.length);
    EXPECT_EQ(r.cdb_length, 10u);
    EXPECT_EQ(r.sense_length, kScsiSenseSize);
    EXPECT_EQ(r.timeout_ms, 30000u);
  }
  // kNoIoTimeout becomes the largest timeout the request can hold.
  EXPECT_EQ(to_kernel({cdb, ScsiDirection::in, data}, kNoIoTimeout).timeout_ms, UINT_MAX);

  KernelRequest done = to_kernel({cdb, ScsiDirection::in, data}, std::chrono::milliseconds(1000));
  std::array<BYTE, kScsiSenseSize> sense{};
  sense[0] = 0x70;
  sense[12] = 0x80;
  ScsiOutcome outcome;
  // 14 of the 64 bytes were not moved, so transferred is 64 - 14 = 50.
  done.residual = 14;
  ASSERT_EQ(from_kernel(done, sense, outcome), ERROR_SUCCESS);
  EXPECT_EQ(outcome.target_status, kScsiStatusGood);
  EXPECT_EQ(outcome.transferred, 50u);
  // sense_written is still 0, so the 0x70 in the sense buffer does not reach the outcome.
  EXPECT_EQ(outcome.sense[0], 0);  // no sense written

  done.status = kScsiStatusCheckCondition;
  done.driver_status = 0x08;  // sense follows
  // Once the driver reports sense and 18 bytes were written, the sense bytes are copied, so byte
  // 12 reads 0x80.
  done.sense_written = 18;
  ASSERT_EQ(from_kernel(done, sense, outcome), ERROR_SUCCESS);
  EXPECT_EQ(outcome.target_status, kScsiStatusCheckCondition);
  EXPECT_EQ(outcome.sense[12], 0x80);

  // A host status error takes over from the target status and picks the returned error code.
  done.host_status = 0x03;  // the deadline passed
  EXPECT_EQ(from_kernel(done, sense, outcome), ERROR_SEM_TIMEOUT);
  done.host_status = 0x01;  // no connection
  EXPECT_EQ(from_kernel(done, sense, outcome), ERROR_GEN_FAILURE);
}

// The test root's node folder holds nothing that is a SCSI generic device,
// so nothing is opened, planted files and links included.
TEST(ScsiGeneric, NoNodeNoScanner) {
  testing::TempRoot root;
  EXPECT_EQ(node_folder(), root.path() / "scsi-generic");
  // Setting an accepted model ensures that an empty model list is not what turns the nodes away.
  set_scsi_scanner_models({{"CORVANE", "RS-270"}});
  std::filesystem::create_directory(node_folder());
  // Neither a regular file nor a link to /dev/null counts as a node; both report
  // ERROR_FILE_NOT_FOUND.
  std::ofstream(node_folder() / "sg0") << "not a device";
  std::filesystem::create_symlink("/dev/null", node_folder() / "sg1");
  DWORD error = 0;
  EXPECT_EQ(ScsiScannerDevice::open(scsi_scanner_path(0), error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ScsiScannerDevice::open(scsi_scanner_path(1), error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace platform::scsi_generic
