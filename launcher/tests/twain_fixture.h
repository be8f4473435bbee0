// What the launcher's tests share: a fresh root with the TWAIN data source
// stand-in installed and a check that every container the source returned
// was freed.
#pragma once

#include <optional>

#include <gtest/gtest.h>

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

// A root of its own with the stand-in installed, for one case of a table,
// so that no setting of an earlier case carries over.
struct CaseRoot {
  platform::testing::TempRoot root;
  TwainSourceStandIn stand_in = TwainSourceStandIn::install();
};

// The application identity of the sessions tests open.
TW_IDENTITY TestIdentity();

// OpenDSM and OpenDS on the stand-in, as number `number`.
TW_UINT32 OpenSession(CTWAINSession& session, const TwainSourceStandIn& stand_in, int number = 1);

// Whether the event is signalled within a generous deadline.
bool Signalled(platform::Event& event);

}  // namespace twaintest
