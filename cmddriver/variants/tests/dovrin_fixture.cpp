/*
 * Implements the family-3 fixture, whose emulated units live in plugs_ until stop_units clears
 * them. Tests reach a unit either through the C API with start_v30 or directly on the transport
 * with select. SetUp writes debug level 13 into the registry before the debug log is recreated, so
 * the new log reads that level. expect_refused_during_job forces the global control state into a
 * job around the calls and restores idle afterwards. fault and count act on one unit's fault list
 * and command log.
 */
#include "dovrin_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cmddriver/access_ctrl.h"
#include "cmddriver/debug_log.h"
#include "cmddriver/error_codes.h"
#include "cmddriver/mk900_api.h"
#include "platform/registry.h"

namespace cmddriver::testing {

DevInfoEx v30_selection(std::string_view serial) {
  DevInfoEx record{};
  record.Info.Link.Usb.wVendorID = 0x1E5A;
  record.Info.Link.Usb.wProductID = 0x2300;
  record.Info.LinkType = LINK_USB;
  record.ASICtype = 3;
  // "%.*s" bounds the copy by the view's size, since a string_view need not be terminated;
  // snprintf also cuts the serial to the field and terminates it.
  std::snprintf(record.Info.szSerialNumber, sizeof(record.Info.szSerialNumber), "%.*s", static_cast<int>(serial.size()),
                serial.data());
  return record;
}

void DovrinTest::SetUp() {
  ScannerTest::SetUp();
  DestroyDebugLog();
  platform::RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDebugSettingsKey), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword("DEBUGLEVEL", 13), ERROR_SUCCESS);
  EnsureDebugLog();
}

devsim::FramedUnit& DovrinTest::plug(std::string serial) {
  devsim::FramedUnitOptions options;
  options.serial = std::move(serial);
  options.warm_up = std::chrono::milliseconds(0);
  plugs_.push_back(std::make_unique<FramedPlug>(std::move(options)));
  return plugs_.back()->unit;
}

CUSB_Dovrin* DovrinTest::select(std::string_view serial) {
  DevInfoEx* list = nullptr;
  DWORD count = 0;
  // The returned list is freed unread; the listing runs before InitializeDevice is asked for the
  // wanted record.
  CUSB_Dovrin::GetDeviceList(&list, &count);
  std::free(list);
  const DevInfoEx wanted = v30_selection(serial);
  // A null result passes through the cast and becomes the current object as well.
  auto* transport = static_cast<CUSB_Dovrin*>(CUSB_Dovrin::InitializeDevice(&wanted));
  CIoObject::set_current(transport);
  return transport;
}

devsim::FramedUnit& DovrinTest::start_v30(const std::function<void(devsim::FramedUnit&)>& before) {
  devsim::FramedUnit& unit = plug();
  unit.set_page(devsim::PageKind::pattern);
  if (before) before(unit);
  EXPECT_TRUE(SelectDevice("usb:0x1e5a:0x2300"));
  EXPECT_TRUE(InitializeDriver()) << gErrorCode;
  // Cleared so a test sees only the commands its own calls send.
  unit.clear_log();
  return unit;
}

void DovrinTest::stop_units() {
  // The driver is ended while the units are still registered, and only then are they unplugged.
  TerminateDriver();
  plugs_.clear();
}

void DovrinTest::expect_refused_during_job(const devsim::FramedUnit& unit,
                                           std::span<const std::function<BOOL()>> calls) {
  // The EXPECTs do not return early, so idle is restored even when a call misbehaves.
  gCtrlState = CTRL_JOB;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    gErrorCode = 0;
    EXPECT_FALSE(calls[i]());
    EXPECT_EQ(gErrorCode, kErrBusy);
  }
  gCtrlState = CTRL_IDLE;
  EXPECT_TRUE(unit.command_log().empty());
}

void DovrinTest::fault(devsim::FramedUnit& unit, const std::string& form) {
  std::string error;
  const auto parsed = devsim::parse_framed_fault(form, error);
  ASSERT_TRUE(parsed) << error;
  unit.add_fault(*parsed);
}

size_t DovrinTest::count(const devsim::FramedUnit& unit, uint16_t function) {
  const auto log = unit.command_log();
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const auto& t) { return t.function == function; }));
}

}  // namespace cmddriver::testing
