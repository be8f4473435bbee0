// The family-3 framed unit: its framing, functions, record streams, controls
// and faults through real handles, and the unit as an mk900-devsim program.
#include "devsim/framed_unit.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "devsim/model_connection.h"
#include "devsim/testing/device_test_support.h"
#include "framed_wire.h"
#include "platform/device/still_image.h"
#include "platform/device/usb_interface_path.h"
#include "platform/testing/temp_root.h"

namespace devsim::testing {
namespace {

// Function numbers of the three tagged streams that stream() reads. Being 0x1000 or above, framed
// takes their data phase from the unit to the host, and the NVRAM stream is written back through
// 0x0050.
constexpr uint16_t kDeviceInformation = 0x1001;
constexpr uint16_t kCapability = 0x1002;
constexpr uint16_t kNvram = 0x1050;

class FramedUnitTest : public platform::testing::RootTest {
 protected:
  // Declared before handle because members are built in declaration order, and handle is opened
  // from this unit.
  FramedUnit unit{FramedUnitOptions{}};
  std::unique_ptr<DeviceHandle> handle = unit.open(0);

  // The stream a sized read returns: its length first, then the data.
  std::vector<BYTE> stream(uint16_t function) {
    // Parameter 1 with 8 bytes asks for the stream's length as an 8-byte little-endian count;
    // parameter 0 then reads that many bytes of the stream itself.
    const FramedExchange size = framed(*handle, function, 1, 8);
    EXPECT_EQ(size.status.status, 0u);
    EXPECT_EQ(size.data.size(), 8u);
    const uint64_t length = le(size.data);
    const FramedExchange data = framed(*handle, function, 0, length);
    EXPECT_EQ(data.data.size(), length);
    EXPECT_EQ(data.data_status->status, 0u);
    return data.data;
  }
  std::string control(const std::string& line) { return unit.control(line); }
};

TEST_F(FramedUnitTest, AnswersEachFunctionInItsFrames) {
  // Ready: the status block echoes the check code; no data phase.
  FramedExchange x = framed(*handle, 0x0000, 0, 0, {}, 0xCAFEF00D);
  EXPECT_EQ(x.status.id, "VELT");
  EXPECT_EQ(x.status.check, 0xCAFEF00Du);
  EXPECT_EQ(x.status.status, 0u);
  // Function 0x0000 with length 0 gets only the first status frame, because framed stops when the
  // reported size is 0.
  EXPECT_FALSE(x.data_status);

  // The DeviceInformation stream the driver reads.
  const std::vector<BYTE> info = stream(kDeviceInformation);
  // The length query with parameter 1 agrees with the number of bytes the full read delivered.
  EXPECT_EQ(info.size(), le(framed(*handle, kDeviceInformation, 1, 8).data));
  const auto vendor = tag_value(info, 1);
  ASSERT_TRUE(vendor);
  EXPECT_EQ(std::string(vendor->begin(), vendor->end()), "CORVEX");
  EXPECT_FALSE(tag_value(info, 21));  // colour pixel-interleaved: no sequence tag
  uint32_t type = 0;
  // Tag 34 holds the single byte 1, and its record's type field is 2.
  EXPECT_EQ(*tag_value(info, 34, &type), std::vector<BYTE>{1});
  EXPECT_EQ(type, 2u);
  // A shorter request gets the stream's first bytes.
  EXPECT_EQ(framed(*handle, kDeviceInformation, 0, 10).data, std::vector<BYTE>(info.begin(), info.begin() + 10));

  EXPECT_EQ(stream(kCapability).size(), 2u);
  const std::vector<BYTE> nvram = stream(kNvram);
  const auto serial = tag_value(nvram, 0x10001);
  ASSERT_TRUE(serial);
  // The serial sits NUL-terminated in a 24-byte value, so reading it as a C string stops at the
  // configured serial.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial->data())), unit.options().serial);
  EXPECT_EQ(serial->size(), 24u);
  // The default stream carries every tag from 0x10001 through 0x1005C, which is 92 consecutive
  // tags.
  for (uint32_t tag = 0x10001; tag <= 0x1005C; ++tag) EXPECT_TRUE(tag_value(nvram, tag)) << std::hex << tag;
  EXPECT_EQ(le(*tag_value(nvram, 0x10011)), 900u);

  // Paper, lamp and the lamp's status.
  unit.set_paper(true);
  x = framed(*handle, 0x1004, 0, 16);
  ASSERT_EQ(x.data.size(), 16u);
  // Function 0x1004 reports paper in its first byte, set here by set_paper(true).
  EXPECT_EQ(x.data[0], 1);
  const BYTE off[] = {0};
  // Function 0x0026 writes the lamp state, and 0x1003 reads it back; 0 is off.
  EXPECT_EQ(framed(*handle, 0x0026, 0, 1, off).data_status->status, 0u);
  EXPECT_EQ(framed(*handle, 0x1003, 0, 1).data, std::vector<BYTE>{0});
  // With an hour of warm-up, turning the lamp on leaves 0x1003 reporting 2 rather than an on
  // state.
  unit.set_warm_up(std::chrono::hours(1));
  const BYTE on[] = {1};
  framed(*handle, 0x0026, 0, 1, on);
  EXPECT_EQ(framed(*handle, 0x1003, 0, 1).data, std::vector<BYTE>{2});  // warming

  // A gamma table is kept per channel.
  std::vector<BYTE> table(512, 0x5A);
  // The parameter picks the channel, here 2, and gamma(2) returns exactly the 512 bytes that were
  // sent.
  EXPECT_EQ(framed(*handle, 0x0025, 2, table.size(), table).data_status->status, 0u);
  EXPECT_EQ(unit.gamma(2), table);

  // Unknown functions and blocks without the signature are device errors.
  EXPECT_EQ(framed(*handle, 0x0077, 0, 0).status.status, 2003u);
  // The block is written by hand because framed always sends the default signature. Its reply is
  // read directly as a 32-byte status frame.
  ASSERT_EQ(handle->bulk_write(command_block(0, 0, 0, 1, "#XXXX123")), ERROR_SUCCESS);
  BYTE status[32];
  size_t n = 0;
  ASSERT_EQ(handle->bulk_read(status, n, std::chrono::seconds(5)), ERROR_SUCCESS);
  // The status code at byte 4 is 2001 for a bad signature, against 2003 for an unknown function.
  EXPECT_EQ(le({status + 4, 4}), 2001u);
  EXPECT_NE(unit.command_log().back().note.find("signature"), std::string::npos);
}

TEST_F(FramedUnitTest, ChecksTheWindowAgainstItsDeviceInformation) {
  // Builds a 64-byte window with the x and y resolutions little-endian at bytes 0 and 2, the
  // source at byte 24 and the mode at byte 26; every other byte is zero.
  auto window = [](uint16_t xres, uint16_t yres, uint16_t source, uint16_t mode) {
    std::vector<BYTE> w(64);
    w[0] = xres & 0xFF, w[1] = xres >> 8, w[2] = yres & 0xFF, w[3] = yres >> 8;
    w[24] = static_cast<BYTE>(source), w[26] = static_cast<BYTE>(mode);
    return w;
  };
  struct Case {
    uint16_t xres, yres, source, mode;
    uint32_t data_status;
  } cases[] = {
      {300, 300, 0, 5, 0},    {600, 575, 3, 4, 0},    {75, 75, 1, 2, 0},  // a colour-filter grey is a grey
      {250, 300, 0, 5, 2010}, {300, 310, 0, 5, 2010},                     // resolutions offered
      {300, 300, 2, 5, 2010},                                             // no rear-only source
      {300, 300, 0, 6, 2010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xres << "x" << c.yres << " source " << c.source << " mode " << c.mode);
    const FramedExchange x = framed(*handle, 0x0024, 0, 64, window(c.xres, c.yres, c.source, c.mode));
    ASSERT_TRUE(x.data_status);
    // Even a refused window gets its data phase; the verdict, 0 or 2010, arrives in the second
    // status frame.
    EXPECT_EQ(x.data_status->status, c.data_status);
  }
  // Only accepted windows are stored. The last accepted case, 75 x 75 with source 1 and mode 2,
  // stays in place through the refused cases after it.
  EXPECT_EQ(unit.window(), window(75, 75, 1, 2));
}

TEST_F(FramedUnitTest, FaultsFireAsInjected) {
  struct Case {
    const char* fault;
    uint16_t function;
    uint64_t length;
    DWORD error;
    uint32_t status;
    uint64_t size;
    bool data_phase;
  } cases[] = {
      {"status 3 at 1001:1", kDeviceInformation, 8, ERROR_SUCCESS, 3, 8, true},  // below 2000 the data still comes
      {"bare-status 2 at 1001:1", kDeviceInformation, 8, ERROR_SUCCESS, 2, 0, false},
      {"status 2500", 0x0000, 0, ERROR_SUCCESS, 2500, 0, false},
      {"status 2500 at 1002", kCapability, 8, ERROR_SUCCESS, 2500, 8, false},  // no data phase at 2000 and above
      {"oversize 200 at 1001", kDeviceInformation, 8, ERROR_SUCCESS, 0, 200, false},
      {"status-read", 0x0000, 0, ERROR_GEN_FAILURE, 0, 0, false},
      {"cdb-write", 0x0000, 0, ERROR_GEN_FAILURE, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fault is armed by a control line; "at 1001:1" limits it to function 0x1001 with parameter
    // 1.
    ASSERT_EQ(control(std::string("fault ") + c.fault), "ok");
    // Parameter 1 makes the stream functions answer with their 8-byte length, so the size column
    // is 8 where no fault changes it.
    const FramedExchange x = framed(*handle, c.function, 1, c.length);
    EXPECT_EQ(x.error, c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(x.status.status, c.status);
      EXPECT_EQ(x.status.size, c.size);
      EXPECT_EQ(x.data_status.has_value(), c.data_phase);
    }
    EXPECT_EQ(unit.command_log().back().fault, c.fault);
    // The fault's exchange may leave the old open mid-transaction, so each case goes on through a
    // fresh open.
    handle = unit.open(0);  // the host starts again on a fresh open
    EXPECT_EQ(framed(*handle, 0x0000, 0, 0).status.status, 0u) << "fired once";
  }

  // With "every", the fault stays armed: both following exchanges show the altered id until
  // "faults clear" removes it.
  ASSERT_EQ(control("fault bad-id every"), "ok");
  EXPECT_EQ(framed(*handle, 0x0000, 0, 0).status.id, "VELX");
  EXPECT_EQ(framed(*handle, 0x0000, 0, 0).status.id, "VELX");
  ASSERT_EQ(control("faults clear"), "ok");
  // With "nth 2", the fault fires only on the second matching exchange, so the first still echoes
  // check 7.
  ASSERT_EQ(control("fault bad-check nth 2"), "ok");
  EXPECT_EQ(framed(*handle, 0x0000, 0, 0, {}, 7).status.check, 7u);
  EXPECT_NE(framed(*handle, 0x0000, 0, 0, {}, 7).status.check, 7u);
  // This fault changes only the second status frame, the one after the data phase, of function
  // 0x1002 with parameter 0.
  ASSERT_EQ(control("fault data-status 2222 at 1002:0"), "ok");
  EXPECT_EQ(framed(*handle, kCapability, 0, 2).data_status->status, 2222u);

  // Once the unit is unplugged, the existing handle fails with ERROR_DEVICE_NOT_CONNECTED and open
  // gives no handle.
  EXPECT_EQ(control("fault unplug"), "ok");
  EXPECT_EQ(framed(*handle, 0x0000, 0, 0).error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(unit.plugged());
  EXPECT_FALSE(unit.open(0));
  // An unknown fault name is answered with an error line, not "ok".
  EXPECT_NE(control("fault sideways").find("error"), std::string::npos);
}

TEST_F(FramedUnitTest, AStalledTransactionEndsWhenTheHostCancels) {
  ASSERT_EQ(control("fault stall at 1004"), "ok");
  // The command is written by hand so that the status read can be started on another thread and
  // left blocked.
  ASSERT_EQ(handle->bulk_write(command_block(0x1004, 0, 16, 1)), ERROR_SUCCESS);
  auto read = std::async(std::launch::async, [&] {
    BYTE status[32];
    size_t n = 0;
    return handle->bulk_read(status, n, std::chrono::hours(1));
  });
  // A zero wait that times out shows the read is still blocked by the stall.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Cancelling the handle's I/O ends the hour-long read with ERROR_OPERATION_ABORTED.
  handle->cancel_io();
  EXPECT_EQ(read.get(), ERROR_OPERATION_ABORTED);
  // The stalled open's transaction no longer holds the unit.
  auto other = unit.open(0);
  EXPECT_EQ(framed(*other, 0x0000, 0, 0).status.status, 0u);
}

TEST_F(FramedUnitTest, OneWholeTransactionAtATimeAcrossOpens) {
  // This open's window transaction waits for its data phase.
  ASSERT_EQ(handle->bulk_write(command_block(0x0024, 0, 64, 1)), ERROR_SUCCESS);
  EXPECT_TRUE(handle->in_command());
  auto other = unit.open(0);
  // The second open's Ready runs on another thread, since it has to wait for the first open's
  // window transaction to finish.
  auto second = std::async(std::launch::async, [&] { return framed(*other, 0x0000, 0, 0).status.status; });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  BYTE status[32];
  size_t n = 0;
  // The first status frame arrives, but the transaction stays open until the 64 window bytes and
  // their status have passed.
  ASSERT_EQ(handle->bulk_read(status, n, std::chrono::seconds(5)), ERROR_SUCCESS);
  EXPECT_TRUE(handle->in_command());  // the data phase and its status are still to come
  // The resolutions are little-endian, so 44 + 1 × 256 = 300; byte 26 holds mode 5, which the
  // window test accepts.
  std::vector<BYTE> w(64);
  w[0] = 44, w[1] = 1, w[2] = 44, w[3] = 1, w[26] = 5;  // 300 x 300, colour
  ASSERT_EQ(handle->bulk_write(w), ERROR_SUCCESS);
  ASSERT_EQ(handle->bulk_read(status, n, std::chrono::seconds(5)), ERROR_SUCCESS);
  EXPECT_EQ(le({status + 4, 4}), 0u);
  EXPECT_FALSE(handle->in_command());
  // The waiting Ready completes only after the whole window transaction, and the log keeps that
  // order.
  EXPECT_EQ(second.get(), 0u);
  const auto log = unit.command_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].function, 0x0024);
  EXPECT_EQ(log[0].data_out.size(), 64u);
  EXPECT_EQ(log[1].function, 0x0000);
}

TEST_F(FramedUnitTest, ControlsEditTheStreamsAndTheNvramSurvivesTheUnit) {
  EXPECT_EQ(control("devinfo set 7 303 75 1200 25"), "ok");
  EXPECT_EQ(control("devinfo set 40 1 Two words"), "ok");
  EXPECT_EQ(control("devinfo remove 34"), "ok");
  // Tag 7 with type 303 and a single value is refused, whereas the three-value form above was
  // accepted.
  EXPECT_NE(control("devinfo set 7 303 75").find("error"), std::string::npos);
  std::vector<BYTE> info = stream(kDeviceInformation);
  // After the tag and 303, the numbers are stored as 16-bit little-endian values; for example,
  // 1200 is 0x04B0, which gives B0 04.
  EXPECT_EQ(*tag_value(info, 7), (std::vector<BYTE>{75, 0, 0xB0, 4, 25, 0}));
  const auto text = *tag_value(info, 40);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Two words");
  EXPECT_FALSE(tag_value(info, 34));
  // 4294967312 is 2^32 + 16, and the length query reports it in full across all 8 bytes.
  EXPECT_EQ(control("devinfo length 4294967312"), "ok");
  EXPECT_EQ(le(framed(*handle, kDeviceInformation, 1, 8).data), 4294967312u);
  EXPECT_EQ(control("devinfo empty"), "ok");
  // "stream" returns the length query to the stream's real size, which is 0 after "devinfo empty".
  EXPECT_EQ(control("devinfo length stream"), "ok");
  EXPECT_EQ(le(framed(*handle, kDeviceInformation, 1, 8).data), 0u);
  // The capability bytes are given in hex and come back as the capability stream unchanged.
  EXPECT_EQ(control("capability 81 02 04"), "ok");
  EXPECT_EQ(stream(kCapability), (std::vector<BYTE>{0x81, 0x02, 0x04}));

  FramedUnitOptions o;
  o.serial = "KEEP1";
  // With a state directory, NVRAM edits persist. kept is destroyed at the end of its block, before
  // again is built from the same options.
  o.state_dir = root_.path() / "state";
  {
    FramedUnit kept(o);
    // Tags are given in hex; this stores 60 under tag 0x10011 with type 4.
    EXPECT_EQ(kept.control("nvram set 10011 4 60"), "ok");
    EXPECT_EQ(kept.control("nvram remove 10001"), "ok");
  }
  FramedUnit again(o);
  EXPECT_FALSE(tag_value(again.nvram(), 0x10001));
  EXPECT_EQ(le(*tag_value(again.nvram(), 0x10011)), 60u);

  framed(*handle, 0x0000, 0, 0, {}, 0xABCDEF01);
  const std::string log = control("log");
  // The log line shows the function and parameter as four hex digits, the check in hex, and the
  // lengths and status in decimal.
  EXPECT_NE(log.find("fn 0000 par 0000 len 0 size 0 check ABCDEF01 status 0"), std::string::npos) << log;
  EXPECT_EQ(control("log clear"), "ok");
  EXPECT_TRUE(unit.command_log().empty());
}

TEST_F(FramedUnitTest, TheHostWritesTheNvramStreamBackWhole) {
  std::vector<BYTE> nvram = stream(kNvram);
  const std::vector<BYTE> renamed = tag_record(0x10001, 1, std::vector<BYTE>{'N', 'E', 'W'});
  std::vector<BYTE> written = renamed;
  // The skip is 12 header bytes plus the serial's 24-byte value, so the serial's record must be
  // the stream's first.
  written.insert(written.end(), nvram.begin() + 12 + 24, nvram.end());  // the serial's record replaced
  FramedExchange x = framed(*handle, 0x0050, 0, written.size(), written);
  ASSERT_TRUE(x.data_status);
  EXPECT_EQ(x.data_status->status, 0u);
  EXPECT_EQ(unit.nvram(), written);

  // A stream whose last record passes its end is refused and changes nothing.
  std::vector<BYTE> torn(written.begin(), written.end() - 1);
  x = framed(*handle, 0x0050, 0, torn.size(), torn);
  ASSERT_TRUE(x.data_status);
  EXPECT_EQ(x.data_status->status, 2014u);
  EXPECT_EQ(unit.nvram(), written);

  // The NVRAM length override works like the devinfo one, with "stream" going back to the real
  // size.
  EXPECT_EQ(control("nvram length 0"), "ok");
  EXPECT_EQ(le(framed(*handle, kNvram, 1, 8).data), 0u);
  EXPECT_EQ(control("nvram length stream"), "ok");
  EXPECT_EQ(le(framed(*handle, kNvram, 1, 8).data), written.size());
}

TEST_F(FramedUnitTest, AScanReadsTheNextSheetOrTheFlatbedsPage) {
  // A grey window of 16 x 4 pixels at 300 dpi: the flatbed, then the feeder.
  auto window = [](uint16_t source) {
    std::vector<BYTE> w(64);
    w[0] = w[2] = 300 & 0xFF;
    w[1] = w[3] = 300 >> 8;
    w[12] = 16;
    w[16] = 4;
    w[24] = static_cast<BYTE>(source);
    w[26] = 4;
    return w;
  };
  ASSERT_EQ(framed(*handle, 0x0024, 0, 64, window(0)).data_status->status, 0u);
  EXPECT_EQ(framed(*handle, 0x1000, 0, 16).status.status, 2011u);  // no page before a SCAN
  ASSERT_EQ(framed(*handle, 0x001B, 0, 0).status.status, 0u);
  // The page ends by its count.
  EXPECT_EQ(framed(*handle, 0x1000, 0, 32).data.size(), 32u);
  // The page is 16 × 4 = 64 one-byte grey samples, so this second 32-byte read completes it.
  const FramedExchange last = framed(*handle, 0x1000, 0, 32);
  EXPECT_EQ(last.status.status, 0u);
  EXPECT_EQ(last.data.size(), 32u);

  // The feeder: no sheet, then a sheet of two lines (2/300 inch) that ends
  // inside the READ with status 3 and its bytes.
  ASSERT_EQ(framed(*handle, 0x0024, 0, 64, window(1)).data_status->status, 0u);
  EXPECT_EQ(framed(*handle, 0x1004, 0, 16).data.at(0), 0);
  // A SCAN with an empty feeder is refused with 2013.
  EXPECT_EQ(framed(*handle, 0x001B, 0, 0).status.status, 2013u);
  EXPECT_EQ(control("paper sheets 1 2"), "ok");
  EXPECT_EQ(framed(*handle, 0x1004, 0, 16).data.at(0), 1);
  ASSERT_EQ(framed(*handle, 0x001B, 0, 0).status.status, 0u);
  // The read asks for 64 bytes, but the sheet holds 2 lines × 16 = 32. The unit reports status 3
  // with size 32, and since 3 is below 2000, framed still reads those 32 bytes.
  const FramedExchange sheet = framed(*handle, 0x1000, 0, 64);
  EXPECT_EQ(sheet.status.status, 3u);
  EXPECT_EQ(sheet.status.size, 32u);
  EXPECT_EQ(sheet.data.size(), 32u);
  // The one loaded sheet has been used, so the feeder reports no paper again.
  EXPECT_EQ(framed(*handle, 0x1004, 0, 16).data.at(0), 0);
}

TEST_F(FramedUnitTest, TheMultifunctionServicesKeepTheirRules) {
  EXPECT_EQ(control("flash area 3 4096 64 8 129"), "ok");
  // Parameter 0 reads the area count, and parameter 1 reads the area records.
  EXPECT_EQ(le(framed(*handle, 0x1007, 0, 4).data), 1u);
  const std::vector<BYTE> areas = framed(*handle, 0x1007, 1, 32).data;
  ASSERT_EQ(areas.size(), 32u);
  EXPECT_EQ(le(std::span(areas).subspan(4, 4)), 4096u);
  EXPECT_EQ(areas[24], 129);
  EXPECT_EQ(control("flash count 7"), "ok");
  EXPECT_EQ(le(framed(*handle, 0x1007, 0, 4).data), 7u);

  // Flash data goes in only while the unit is reserved, and one reserve at a time.
  std::vector<BYTE> address(64);
  // The address is little-endian, so byte 1 set to 0x10 gives 0x1000, or 4096.
  address[1] = 0x10;  // 4096
  const std::vector<BYTE> data{1, 2, 3};
  framed(*handle, 0x0029, 0, 64, address);
  // Function 0x0029 set the address, but a write through 0x0051 before reserving with 0x0030 is
  // refused with 2015.
  EXPECT_EQ(framed(*handle, 0x0051, 0, 3, data).status.status, 2015u);
  EXPECT_EQ(framed(*handle, 0x0030, 0, 0).status.status, 0u);
  EXPECT_EQ(framed(*handle, 0x0030, 0, 0).status.status, 2015u);
  EXPECT_EQ(framed(*handle, 0x0051, 0, 3, data).data_status->status, 0u);
  // Function 0x0031 releases the reservation, and 0x1051 then reads back the three bytes written.
  EXPECT_EQ(framed(*handle, 0x0031, 0, 0).status.status, 0u);
  EXPECT_EQ(framed(*handle, 0x1051, 0, 3).data, data);

  EXPECT_EQ(control("panel 1 2 3 4 5 6"), "ok");
  const std::vector<BYTE> panel = framed(*handle, 0x1040, 0, 40).data;
  ASSERT_EQ(panel.size(), 40u);
  // The six panel numbers lie in 4-byte fields, so the sixth, 6, sits at offset 5 × 4 = 20.
  EXPECT_EQ(le(std::span(panel).subspan(20, 4)), 6u);
  EXPECT_EQ(control("backup print 5"), "ok");
  const std::vector<BYTE> backup = framed(*handle, 0x1044, 0, 20).data;
  EXPECT_EQ(le(std::span(backup).subspan(0, 4)), 5u);
  EXPECT_EQ(le(std::span(backup).subspan(4, 4)), 1u);
  // Parameter 1 of 0x1044 returns counting bytes from 0, here the first five.
  EXPECT_EQ(framed(*handle, 0x1044, 1, 5).data, (std::vector<BYTE>{0, 1, 2, 3, 4}));

  const std::vector<BYTE> wrong{'A', 'B', 'C', 'D'};
  // Function 0x0040 refuses these four bytes with 2016.
  EXPECT_EQ(framed(*handle, 0x0040, 1, 4, wrong).data_status->status, 2016u);
  // Fax data only with the fax board's capability bit.
  EXPECT_EQ(framed(*handle, 0x0052, 1, 3, data).status.status, 2017u);
  // "21 05" gives a capability stream that includes the fax bit, after which 0x0052 is accepted.
  EXPECT_EQ(control("capability 21 05"), "ok");
  EXPECT_EQ(framed(*handle, 0x0052, 1, 3, data).data_status->status, 0u);
}

TEST_F(FramedUnitTest, RawDataFollowsTheRawScanAndItsFormat) {
  // 4 pixels, 2 lines, 48-bit colour: samples big-endian.
  EXPECT_EQ(control("rawformat 4 2 48 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0 0"), "ok");
  // These raw-scan parameters go through 0x0027, with colour given as 5 at byte 4.
  std::vector<BYTE> parameters(32);
  parameters[4] = 5;  // colour
  EXPECT_EQ(framed(*handle, 0x0027, 0, 32, parameters).data_status->status, 0u);
  const std::vector<BYTE> format = framed(*handle, 0x1005, 0, 38).data;
  ASSERT_EQ(format.size(), 38u);
  // The 19 format values are 16-bit each, making 38 bytes; the seventh value, 1, lands at offset 6
  // × 2 = 12.
  EXPECT_EQ(le(std::span(format).subspan(0, 2)), 4u);
  EXPECT_EQ(le(std::span(format).subspan(12, 2)), 1u);
  // The green plane over both lines, read in two parts.
  std::vector<BYTE> green = framed(*handle, 0x1006, 2, 8).data;
  const std::vector<BYTE> more = framed(*handle, 0x1006, 2, 8).data;
  green.insert(green.end(), more.begin(), more.end());
  ASSERT_EQ(green.size(), 16u);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Each sample is ((37x + 11 + 5y) mod 61) × 0x0401. For x = 0 and y = 0 this is 11 × 0x0401
      // = 0x2C0B, sent as 2C 0B.
      const uint32_t v = ((37 * x + 11 + 5 * y) % 61) * 0x0401;
      EXPECT_EQ(green[(y * 4 + x) * 2], v >> 8) << x << "," << y;
      EXPECT_EQ(green[(y * 4 + x) * 2 + 1], v & 0xFF) << x << "," << y;
    }
  }
  // New raw-scan parameters start the data again.
  framed(*handle, 0x0027, 0, 32, parameters);
  // After the parameters are sent again, one 16-byte read returns the same plane from its start.
  EXPECT_EQ(framed(*handle, 0x1006, 2, 16).data, green);

  const std::vector<BYTE> flash{5, 6, 7};
  EXPECT_EQ(framed(*handle, 0x0028, 0, 3, flash).data_status->status, 0u);
  EXPECT_EQ(unit.services().raw_flash, flash);
  EXPECT_EQ(framed(*handle, 0x002A, 0, 0).status.status, 0u);
  // Each 0x002A call adds one to the services' finishes count.
  EXPECT_EQ(unit.services().finishes, 1u);
}

TEST(FramedUnitProgram, RunsAsTheV30ProfileAndLogsThroughCtl) {
  const platform::testing::TempRoot root;
  // The interface path uses the lowercased serial together with the v30 profile's ids.
  RunningEmulator emulator("V30UNIT9", {"--profile", "v30"});
  ASSERT_TRUE(emulator.started());
  EXPECT_EQ(emulator.path(), *platform::build_usb_interface_path(0x1E5A, 0x2300, "v30unit9"));
  DWORD error = 0;
  auto device = platform::StillImageDevice::open(emulator.path(), platform::StillImageDevice::Mode::normal, error);
  ASSERT_TRUE(device) << error;
  const auto block = command_block(0x1001, 1, 8, 0x11223344);
  DWORD count = 0;
  ASSERT_EQ(device->write(block, count), ERROR_SUCCESS);
  // The reply holds a 32-byte status frame, 8 length bytes and a 32-byte data status, read with
  // plain reads until the buffer is full.
  std::vector<BYTE> reply(32 + 8 + 32);
  for (size_t got = 0; got < reply.size(); got += count) {
    ASSERT_EQ(device->read(std::span<BYTE>(reply).subspan(got), count), ERROR_SUCCESS);
  }
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "VELT");
  const ProgramResult log = emulator.ctl("log");
  // The log line of a transaction with a data phase adds its data status after the first status.
  EXPECT_NE(log.output.find("fn 1001 par 0001 len 8 size 8 check 11223344 status 0 dstatus 0"), std::string::npos)
      << log.output;
}

}  // namespace
}  // namespace devsim::testing
