// What the launcher's tests share: a fresh root with the TWAIN data source
// stand-in installed, a check that every container the source returned was
// freed, the launcher's single-threaded apartment for the engine's tests,
// the MK900's default scan-information record and the pattern page.
#pragma once

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/hardware_interface.h"
#include "launcher/testing/twain_source_stand_in.h"
#include "launcher/twain_session.h"
#include "platform/event.h"
#include "platform/testing/temp_root.h"

namespace twaintest {

class TwainTest : public platform::testing::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether any copy of the stand-in is loaded in the process.
  static bool StandInLoaded();

  TwainSourceStandIn& stand_in() { return *stand_in_; }

 private:
  std::optional<TwainSourceStandIn> stand_in_;
  size_t blocks_ = 0;
};

// The engine's tests run on a thread that joined a single-threaded
// apartment, as the launcher's thread does.
class TwainEngineTest : public TwainTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The scan-information record the MK900 hands out as its defaults.
_QLSCANINFO DefaultRecord();

// The stand-in's pattern page as the launcher takes it: whole lines padded
// to 4 bytes, colour in blue, green, red order unless it comes as JPEG.
std::vector<BYTE> ExpectedImage(uint32_t width, uint32_t length, unsigned bits, bool jpeg);

// The application identity of the sessions tests open.
TW_IDENTITY TestIdentity();

// OpenDSM and OpenDS on the stand-in, as number `number`.
TW_UINT32 OpenSession(CTWAINSession& session, const TwainSourceStandIn& stand_in, int number = 1);

// Whether the event is signalled within a generous deadline.
bool Signalled(platform::Event& event);

}  // namespace twaintest
