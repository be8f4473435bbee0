/*
 * Tests the process-wide feature flag registry, the timestamp and string formatting helpers, and
 * the holder that hands out a log object through leases. A name maps to one flag word that starts
 * at 0, keeps its address on later lookups, and is listed once in registration order. A lease from
 * a holder gives access to the object. Reset hides the object from new callers at once. The last
 * tests drive Reset against a lease held across threads and against continuous leasing on four
 * threads.
 */
#include "common/log_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "recording_log.h"

namespace {

TEST(FeatureFlagRegistry, FirstLookupRegistersZeroAndRepeatsKeepAddressAndList) {
  // The registry is shared by the whole process, so counts are taken relative to what earlier
  // tests registered.
  const auto before = CopyFeatureNames().size();
  FeatureFlagWord* word = RegisterFeatureFlag(u"Registry Feature");
  EXPECT_EQ(word->load(), 0u);
  auto names = CopyFeatureNames();
  ASSERT_EQ(names.size(), before + 1);
  EXPECT_EQ(names.back(), u"Registry Feature");

  // A store through the word is seen by later lookups, which return the same address and add no
  // name.
  word->store(6);
  EXPECT_EQ(RegisterFeatureFlag(u"Registry Feature"), word);
  EXPECT_EQ(RegisterFeatureFlag(u"Registry Feature")->load(), 6u);
  EXPECT_EQ(CopyFeatureNames().size(), before + 1);

  // Case-sensitive names are separate features.
  FeatureFlagWord* other = RegisterFeatureFlag(u"registry feature");
  EXPECT_NE(other, word);
  EXPECT_EQ(other->load(), 0u);
  EXPECT_EQ(CopyFeatureNames().back(), u"registry feature");
}

TEST(FeatureFlagRegistry, DefaultLookupOfLogObjectRegisters) {
  RecordingLog log;
  // A log object's default LookupFeatureFlag gives the same registered word.
  FeatureFlagWord* word = log.LookupFeatureFlag(u"Looked Up");
  EXPECT_EQ(word, RegisterFeatureFlag(u"Looked Up"));
}

TEST(Timestamp, FormatsLocalTimeWithZeroFilledMilliseconds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ set to UTC, local time equals the timegm input, so the text is predictable.
  std::tm when{};
  when.tm_year = 2011 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 2;
  const auto seconds = std::chrono::system_clock::from_time_t(::timegm(&when));
  EXPECT_EQ(FormatTimestamp(seconds + std::chrono::milliseconds(5)), u"2011-03-07 09:05:02:005");
  // Milliseconds are zero-filled to three digits and truncated, not rounded: 999999 microseconds
  // prints 999.
  EXPECT_EQ(FormatTimestamp(seconds + std::chrono::microseconds(999999)), u"2011-03-07 09:05:02:999");
  // The fixed form yyyy-mm-dd hh:mm:ss:mmm is 10 + 1 + 8 + 1 + 3 = 23 characters.
  EXPECT_EQ(GetTimestamp().size(), 23u);
  // The form with a log object replaces what the string held with the
  // current time (the fixed-width text orders like the time it shows).
  const std::u16string before = GetTimestamp();
  std::u16string now = u"left over from an earlier line";
  // Overwrites the earlier contents rather than appending, as the size of 23 shows.
  GetTimestamp(nullptr, now);
  EXPECT_EQ(now.size(), 23u);
  EXPECT_LE(before, now);
  EXPECT_LE(now, GetTimestamp());
}

TEST(FormatString, WideStringArgumentAndBadFormat) {
  // %s takes a wide string and %hs a narrow one.
  EXPECT_EQ(FormatString(nullptr, u"%s=%d (%hs)", u"Mode", 3, "narrow"), u"Mode=3 (narrow)");
  EXPECT_EQ(FormatString(nullptr, u"0x%08X", 0xBEEFu), u"0x0000BEEF");
  // A format with %n, and a null format, both give an empty string.
  EXPECT_EQ(FormatString(nullptr, u"%n", nullptr), u"");
  EXPECT_EQ(FormatString(nullptr, nullptr), u"");
}

TEST(LogHolder, EmptyHolderGivesNoLease) {
  CLogInterfacePtr holder;
  EXPECT_EQ(holder.Get(), nullptr);
  EXPECT_FALSE(holder.Lease());
  RecordingLog log;
  // No holder publishes log, and the module holder is empty at this point.
  EXPECT_FALSE(LeaseLogObject(&log));
  EXPECT_EQ(GetModuleLogHolder()->Get(), nullptr);
}

TEST(LogHolder, LeaseFindsPublishingHolder) {
  RecordingLog log;
  CLogInterfacePtr holder;
  holder.Reset(&log);
  CLogLease lease = LeaseLogObject(&log);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease.get(), &log);
  CLogLease moved = std::move(lease);
  // A moved-from lease tests false.
  EXPECT_FALSE(lease);
  EXPECT_EQ(moved.get(), &log);
  moved = CLogLease();
  holder.Reset(nullptr);
  // Once the holder is reset to null, no holder publishes log, so no lease is found.
  EXPECT_FALSE(LeaseLogObject(&log));
}

// Withdrawing the object waits until a call made through a lease has ended,
// so the owner can destroy the object right after.
TEST(LogHolder, ResetWaitsForLeaseInFlight) {
  RecordingLog log;
  CLogInterfacePtr holder;
  holder.Reset(&log);
  CLogLease lease = holder.Lease();
  ASSERT_TRUE(lease);

  std::atomic<bool> withdrawn{false};
  std::thread resetter([&] {
    holder.Reset(nullptr);
    withdrawn = true;
  });
  // New users already see nothing once the object is withdrawn.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holder.Get() != nullptr && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Get already gives null while Reset is still blocked on the lease.
  EXPECT_EQ(holder.Get(), nullptr);
  EXPECT_FALSE(holder.Lease());
  EXPECT_FALSE(withdrawn.load());
  // Dropping the lease lets the blocked Reset return.
  lease = CLogLease();
  resetter.join();
  EXPECT_TRUE(withdrawn.load());
}

// Leases taken and dropped without pause on several threads never keep the
// withdrawal waiting for ever.
TEST(LogHolder, ResetEndsUnderContinuousLeasing) {
  RecordingLog first;
  RecordingLog second;
  CLogInterfacePtr holder;
  holder.Reset(&first);
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int i = 0; i < 4; ++i) {
    users.emplace_back([&] {
      while (!stop) {
        if (CLogLease lease = holder.Lease()) lease->Log(4, 1, 1, u"2011-03-07 09:05:02:005", u"F", u"x");
      }
    });
  }
  // Switches between the two objects 200 times while the users keep leasing; each Reset has to
  // return.
  for (int i = 0; i < 200; ++i) holder.Reset(i % 2 ? &first : &second);
  holder.Reset(nullptr);
  // Set only after the final Reset has returned, so users lease throughout every Reset.
  stop = true;
  for (auto& user : users) user.join();
  EXPECT_EQ(holder.Get(), nullptr);
}

}  // namespace
