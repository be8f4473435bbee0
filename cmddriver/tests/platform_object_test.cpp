// The platform object over the real platform layer: mutexes and conditions,
// threads, spool files, the temporary path, USB enumeration and the button
// wait against in-process MK900 models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmddriver/driver_state.h"
#include "cmddriver/platform_object.h"
#include "cmddriver/testing/transport_fixture.h"
#include "cmddriver/win_platform.h"
#include "platform/clock.h"
#include "platform/device/device_connection.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/system_root.h"

namespace {

using cmddriver::testing::Child;
using cmddriver::testing::InProcessUnit;
using cmddriver::testing::Signal;

// Exercises the platform object behind GetPlatform against the real platform layer and in-process
// device models: singleton lifetime, mutex and condition semantics, thread exit, spool files by
// path and by kept descriptor, temporary path bounds, USB enumeration, bulk transfers and the
// button wait. Each test reads the singleton into p when the fixture is built and calls its
// methods directly, checking results, error codes and the handle fields the calls clear. The
// button tests derive from this fixture, create one model unit as a member, copy its single
// enumerated entry in SetUp and close its handles in TearDown before the base teardown.
class PlatformObjectTest : public cmddriver::testing::TransportTest {
 protected:
  CPlatform* p = GetPlatform();
};

TEST_F(PlatformObjectTest, SingletonIsCreatedOnceAndReleased) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPlatform(), p);
  // CreateWinPlatform hands back the existing instance instead of building a second one.
  EXPECT_EQ(CWinPlatform::CreateWinPlatform(), p);
  ReleasePlatform();
  // After ReleasePlatform the test compares only against the new pointer, not the old p.
  CPlatform* again = GetPlatform();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(CWinPlatform::CreateWinPlatform(), again);
}

TEST_F(PlatformObjectTest, NullMutexLocksAndUnlocksAtOnce) {
  HMUTEX none = nullptr;
  DWORD err = 77;
  // A null mutex handle makes lock and unlock succeed without touching err, which keeps its
  // sentinel 77.
  EXPECT_TRUE(p->MyLockMutex(&none, &err, FALSE));
  EXPECT_TRUE(p->MyUnlockMutex(&none, &err));
  EXPECT_EQ(err, 77u);  // untouched
}

TEST_F(PlatformObjectTest, MutexIsRecursiveAndOnlyTheOwnerReleases) {
  HMUTEX mutex = nullptr;
  DWORD err = 0;
  ASSERT_TRUE(p->MyCreateMutex(&mutex, nullptr, &err, FALSE, nullptr));
  ASSERT_TRUE(p->MyLockMutex(&mutex, &err, FALSE));
  // A second lock on the owning thread succeeds, so the mutex is recursive and needs two unlocks.
  ASSERT_TRUE(p->MyLockMutex(&mutex, &err, TRUE));
  EXPECT_TRUE(p->MyUnlockMutex(&mutex, &err));
  EXPECT_TRUE(p->MyUnlockMutex(&mutex, &err));
  EXPECT_EQ(err, 0u);
  // The third unlock fails with kErrResource because both locks were already given back.
  EXPECT_FALSE(p->MyUnlockMutex(&mutex, &err));  // no longer owned
  EXPECT_EQ(err, kErrResource);
  p->MyDestroyMutex(&mutex);
  EXPECT_EQ(mutex, nullptr);
}

// A process that dies holding the device mutex: the next locker takes it as
// its own (no busy), and holds it until it gives it back.
TEST_F(PlatformObjectTest, AbandonedMutexBelongsToTheNextLocker) {
  HMUTEX mutex = nullptr;
  DWORD err = 0;
  // Parent and child open the mutex under the same name, so both refer to one mutex.
  ASSERT_TRUE(p->MyCreateMutex(&mutex, nullptr, &err, TRUE, "usb#abandoned"));
  Signal locked;
  Child child([&] {
    HMUTEX m = nullptr;
    DWORD e = 0;
    if (!p->MyCreateMutex(&m, nullptr, &e, TRUE, "usb#abandoned")) return 1;
    if (!p->MyLockMutex(&m, &e, FALSE)) return 2;
    // The child signals only after it holds the lock, then pauses until killed, so it dies owning
    // the mutex.
    locked.raise();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  // Kill and wait both finish before the parent locks, so the lock meets an already abandoned
  // mutex.
  child.kill();
  child.wait();

  ASSERT_TRUE(p->MyLockMutex(&mutex, &err, FALSE));
  // err stays 0: the abandoned mutex is taken as a normal lock, not reported as busy.
  EXPECT_EQ(err, 0u);
  auto taken_by_other_thread = [&] {
    bool taken = false;
    std::thread other([&] {
      HMUTEX m = nullptr;
      DWORD e = 0;
      p->MyCreateMutex(&m, nullptr, &e, TRUE, "usb#abandoned");
      // Counts as taken only if a zero-timeout wait gets the mutex and the release then succeeds.
      taken = m->wait(0) == WAIT_OBJECT_0 && m->release();
      p->MyDestroyMutex(&m);
    });
    other.join();
    return taken;
  };
  // While the parent holds the lock, another thread cannot get it, so abandonment gave ownership
  // rather than freeing it.
  EXPECT_FALSE(taken_by_other_thread());
  ASSERT_TRUE(p->MyUnlockMutex(&mutex, &err));
  EXPECT_TRUE(taken_by_other_thread());
  p->MyDestroyMutex(&mutex);
}

TEST_F(PlatformObjectTest, ConditionWaitTimesOutWith150AndLeavesTheEventReset) {
  HCOND cond = nullptr;
  DWORD err = 0;
  ASSERT_TRUE(p->MyCreateCond(&cond, nullptr, &err, FALSE, nullptr));
  // A fresh condition is unsignalled, so a 20 ms wait fails with kErrBusy.
  EXPECT_FALSE(p->MyWaitCond(&cond, nullptr, &err, 20));
  EXPECT_EQ(err, kErrBusy);

  // A signal lets the next wait through once; the wait resets the event.
  ASSERT_TRUE(p->MySignalCond(&cond, &err));
  EXPECT_TRUE(p->MyWaitCond(&cond, nullptr, &err, 0));
  EXPECT_EQ(err, 0u);
  // The successful wait reset the event, so an immediate second wait fails.
  EXPECT_FALSE(p->MyWaitCond(&cond, nullptr, &err, 0));
  EXPECT_TRUE(p->MyDestroyCond(&cond));
  EXPECT_EQ(cond, nullptr);
}

TEST_F(PlatformObjectTest, SignalWakesEveryWaiter) {
  HCOND cond = nullptr;
  DWORD err = 0;
  ASSERT_TRUE(p->MyCreateCond(&cond, nullptr, &err, FALSE, nullptr));
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      DWORD e = 0;
      // Each waiter counts itself only after its infinite wait returns success.
      if (p->MyWaitCond(&cond, nullptr, &e, INFINITE)) ++woken;
    });
  }
  // Signal until all three are through: a waiter that resets the event
  // before a late one starts waiting just needs the next signal.
  while (woken < 3) {
    p->MySignalCond(&cond, &err);
    platform::sleep_ms(5);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  p->MyDestroyCond(&cond);
}

DWORD thread_body(void* argument) {
  auto* value = static_cast<std::atomic<int>*>(argument);
  *value = 1;
  // ExitCurrentThread must end the thread here; a value of 2 would show it returned.
  GetPlatform()->ExitCurrentThread();
  *value = 2;  // not reached
  return 5;
}

TEST_F(PlatformObjectTest, ThreadRunsAndEndsThroughExitCurrentThread) {
  std::atomic<int> value = 0;
  HTHREAD thread = nullptr;
  DWORD id = 0;
  ASSERT_TRUE(p->CreateNewThread(&thread, thread_body, &value, &id));
  EXPECT_NE(id, 0u);
  // WaitThreadEnd blocks until the thread ends and clears the handle; value 1 shows the body ran
  // up to the exit call and no further.
  p->WaitThreadEnd(&thread);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(value, 1);
  p->WaitThreadEnd(&thread);  // a null handle is a no-op
}

TEST_F(PlatformObjectTest, SpoolFileAppendsAndReadsAtSixtyFourBitOffsets) {
  char path[kPlatformPathSize];
  ASSERT_TRUE(p->GetTempFilePath(path, sizeof(path), "spool.tmp"));
  ASSERT_TRUE(p->CreateEmptyFile(path));
  const char first[] = "front";
  const char second[] = "rear!";
  // The path overload appends: "front" fills bytes 0 to 4 and "rear!" bytes 5 to 9.
  ASSERT_TRUE(p->WriteToFile(path, 5, first));
  ASSERT_TRUE(p->WriteToFile(path, 5, second));
  char back[6] = {};
  ASSERT_TRUE(p->ReadFromFile(path, 5, 5, back));
  EXPECT_STREQ(back, "rear!");
  // Offset 8 with length 5 needs bytes 8 to 12, but the file ends after byte 9.
  EXPECT_FALSE(p->ReadFromFile(path, 8, 5, back));  // only 2 bytes left

  // A sparse file: data written beyond 4 GiB is read back from there.
  const ULONGLONG far = 5ull << 30;
  // Extending to 5 GiB leaves a hole, so the next append lands at 5 << 30, past any 32-bit offset.
  std::filesystem::resize_file(path, far);
  ASSERT_TRUE(p->WriteToFile(path, 5, first));
  char high[6] = {};
  ASSERT_TRUE(p->ReadFromFile(path, far, 5, high));
  EXPECT_STREQ(high, "front");
  const ULONGLONG three_gib = 3ull << 30;
  ASSERT_TRUE(p->ReadFromFile(path, three_gib, 5, high));
  // Bytes inside the hole at 3 GiB read back as zeros.
  EXPECT_EQ(std::string(high, 5), std::string(5, '\0'));

  ASSERT_TRUE(p->TruncateFile(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_TRUE(p->RemoveFile(path));
  // Removing succeeds once; the file is then gone and a second removal fails.
  EXPECT_FALSE(p->RemoveFile(path));
}

TEST_F(PlatformObjectTest, KeptSpoolFileWritesAndReadsAtPositions) {
  char path[kPlatformPathSize];
  ASSERT_TRUE(p->GetTempFilePath(path, sizeof(path), "kept.tmp"));
  platform::File file =
      platform::File::open(path, platform::FileAccess::read_write, platform::FileCreation::create_new);
  ASSERT_TRUE(file);
  ASSERT_TRUE(p->WriteToFile(file, 0, 5, "front"));
  ASSERT_TRUE(p->WriteToFile(file, 5, 5, "rear!"));
  // The descriptor overload writes at the given offset, turning "front" into "FRont" instead of
  // appending.
  ASSERT_TRUE(p->WriteToFile(file, 0, 2, "FR"));  // a position, not the end
  char back[11] = {};
  ASSERT_TRUE(p->ReadFromFile(file, 0, 10, back));
  EXPECT_STREQ(back, "FRontrear!");
  EXPECT_FALSE(p->ReadFromFile(file, 8, 5, back));  // only 2 bytes left
  // A zero-length read succeeds even where fewer bytes remain than a longer read would need.
  EXPECT_TRUE(p->ReadFromFile(file, 8, 0, back));
  // A file truncated by name under the kept descriptor starts over.
  ASSERT_TRUE(p->TruncateFile(path));
  // Truncating by path empties the file seen through the kept descriptor, so a one-byte read at 0
  // fails.
  EXPECT_FALSE(p->ReadFromFile(file, 0, 1, back));

  file.close();
  // Once the file is closed, both descriptor overloads fail.
  EXPECT_FALSE(p->WriteToFile(file, 0, 1, "x"));
  EXPECT_FALSE(p->ReadFromFile(file, 0, 1, back));
  EXPECT_TRUE(p->RemoveFile(path));
}

TEST_F(PlatformObjectTest, ZeroByteReadSucceedsWithoutTheFile) {
  char byte = 0;
  // A zero-byte read returns success without needing the file; one byte fails because the folder
  // does not exist.
  EXPECT_TRUE(p->ReadFromFile("/nonexistent-folder/spool", 0, 0, &byte));
  EXPECT_FALSE(p->ReadFromFile("/nonexistent-folder/spool", 0, 1, &byte));
}

TEST_F(PlatformObjectTest, TempFilePathIsBoundedByTheBuffer) {
  const std::string folder = platform::SystemRoot::temp_dir().string() + "/";
  char path[kPlatformPathSize];
  // An empty name and a null name both yield the folder alone, with its trailing slash.
  ASSERT_TRUE(p->GetTempFilePath(path, sizeof(path), ""));
  EXPECT_EQ(path, folder);
  ASSERT_TRUE(p->GetTempFilePath(path, sizeof(path), nullptr));
  EXPECT_EQ(path, folder);

  // Exactly enough room, then one byte short.
  const std::string name = "page0001.raw";
  // The buffer holds exactly folder, the 12-character name and a terminator, and is filled with
  // 'x' so a missing terminator would show in the comparison.
  std::vector<char> exact(folder.size() + name.size() + 1, 'x');
  ASSERT_TRUE(p->GetTempFilePath(exact.data(), static_cast<DWORD>(exact.size()), name.c_str()));
  EXPECT_EQ(std::string(exact.data()), folder + name);
  std::vector<char> small(exact.size() - 1, 'x');
  small.push_back('#');  // guard byte past the given length
  // The length passed excludes the guard byte; the call must fail without writing past that
  // length, so '#' survives.
  EXPECT_FALSE(p->GetTempFilePath(small.data(), static_cast<DWORD>(small.size() - 1), name.c_str()));
  EXPECT_EQ(small.back(), '#');
}

// Only checks that some nonzero amount is reported.
TEST_F(PlatformObjectTest, TotalMemoryIsReported) { EXPECT_GT(p->GetTotalMemory(), 0u); }

// Nine devices outgrow the working array of eight; an interface of another
// bus is not listed.
TEST_F(PlatformObjectTest, UsbEnumerationListsEveryUsbDevice) {
  std::vector<std::unique_ptr<InProcessUnit>> units;
  // Each unit gets a distinct serial so the nine entries stay separate.
  for (int i = 0; i < 9; ++i) units.push_back(std::make_unique<InProcessUnit>("HVN9000000" + std::to_string(i)));
  devsim::Mk900 other_bus_model;
  platform::InProcessDevice other_bus("\\\\?\\hid#vid_f4a1&pid_f900#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                                      [&] { return devsim::connect_model(other_bus_model, 0); });

  DeviceListEntry* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(p->GetDeviceList(&list, &count));
  // A count of exactly nine shows the other-bus interface was left out.
  ASSERT_EQ(count, 9u);
  for (DWORD i = 0; i < count; ++i) {
    const DeviceListEntry& e = list[i];
    EXPECT_EQ(e.devInfo.Link.Usb.wVendorID, mk900::kVendorId);
    EXPECT_EQ(e.devInfo.Link.Usb.wProductID, mk900::kProductId);
    EXPECT_STREQ(e.devInfo.szDeviceName, "usb:0xf4a1:0xf900");
    EXPECT_EQ(e.devInfo.LinkType, LINK_USB);
    EXPECT_EQ(std::string(e.Usb.szDevicePath).rfind("\\\\?\\usb#", 0), 0u);
    // Enumeration leaves every entry unopened.
    EXPECT_EQ(e.Usb.hDevice, nullptr);
  }
  // The caller frees the list GetDeviceList allocated.
  std::free(list);
}

TEST_F(PlatformObjectTest, BulkWriteAndReadCarryOneCommand) {
  InProcessUnit unit("HVN90001234");
  DeviceListEntry* list = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(p->GetDeviceList(&list, &count));
  ASSERT_EQ(count, 1u);
  // The entry is copied before the list is freed, and every later call uses the copy.
  DeviceListEntry entry = list[0];
  std::free(list);
  char path[kPlatformPathSize];
  p->GetUSBDevicePath(&entry, path);
  // The path comes back without the leading "\\?\" and with the serial in lower case.
  EXPECT_STREQ(path, "usb#vid_f4a1&pid_f900#hvn90001234#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

  // Bulk writes fail until OpenUSBDevice has opened the entry.
  EXPECT_FALSE(p->USBbulkWrite(&entry, "x", 1));  // not open
  ASSERT_TRUE(p->OpenUSBDevice(&entry));
  const BYTE inquiry[10] = {0x12, 0, 0, 0, 160, 0, 0, 0, 0, 0};
  // One command goes out in a single bulk write; its data and then one status byte come back as
  // two separate bulk reads.
  ASSERT_TRUE(p->USBbulkWrite(&entry, inquiry, sizeof(inquiry)));
  BYTE data[160] = {};
  ASSERT_TRUE(p->USBbulkRead(&entry, data, sizeof(data)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "HALVORN ");
  BYTE status = 0xFF;
  ASSERT_TRUE(p->USBbulkRead(&entry, &status, 1));
  EXPECT_EQ(status, 0);
  // A zero-length read with a null buffer succeeds.
  EXPECT_TRUE(p->USBbulkRead(&entry, nullptr, 0));
  EXPECT_TRUE(p->CloseUSBDevice(&entry));
  EXPECT_EQ(entry.Usb.hDevice, nullptr);
  // CanOpenUSBDevice only probes: it succeeds and leaves the entry closed.
  EXPECT_TRUE(p->CanOpenUSBDevice(&entry));
  EXPECT_EQ(entry.Usb.hDevice, nullptr);

  unit.model.unplug();
  // After the unplug the probe fails.
  EXPECT_FALSE(p->CanOpenUSBDevice(&entry));
}

class ButtonWaitTest : public PlatformObjectTest {
 protected:
  void SetUp() override {
    PlatformObjectTest::SetUp();
    DeviceListEntry* list = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(p->GetDeviceList(&list, &count));
    // unit_ is a member, built before SetUp runs, so exactly one device is enumerated.
    ASSERT_EQ(count, 1u);
    entry_ = list[0];
    std::free(list);
  }
  void TearDown() override {
    // Handles are closed before the base teardown while the unit still exists.
    p->CloseAllHandles(&entry_);
    PlatformObjectTest::TearDown();
  }

  // Polls as the driver does until the buffer changes; at most ~3 s.
  // Polls until a press comes, for at most 10 s: a loaded machine may hand
  // the press over only after many polls.
  bool poll_until_event(BYTE (&buffer)[8]) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Clearing each pass means a nonzero first byte can only come from a new event; a failed
      // poll ends the loop at once.
      std::memset(buffer, 0, sizeof(buffer));
      if (!p->GetButtonState(&entry_, buffer, sizeof(buffer))) return false;
      if (buffer[0] != 0) return true;
    }
    return false;
  }

  InProcessUnit unit_{"HVN90001234"};
  DeviceListEntry entry_{};
};

TEST_F(ButtonWaitTest, WaitStaysPendingUntilAButtonIsPressed) {
  ASSERT_TRUE(p->InitButton(&entry_));
  // The 0xEE fill detects any write to the buffer while the wait is still pending.
  BYTE buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  // A pending poll returns only after at least kButtonPollSleepMs.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kButtonPollSleepMs));
  EXPECT_EQ(buffer[0], 0xEE);  // untouched while pending
  EXPECT_TRUE(entry_.Usb.bWaitPending);

  unit_.model.press(2, false);
  ASSERT_TRUE(poll_until_event(buffer));
  const BYTE simplex_short[8] = {0x81, 0x02, 0, 0, 0, 0, 0x01, 0};
  EXPECT_EQ(std::memcmp(buffer, simplex_short, 8), 0);
  // Delivering the event ends the pending wait.
  EXPECT_FALSE(entry_.Usb.bWaitPending);

  // The next poll issues a new wait, which sees the next press (a short
  // buffer takes only what fits).
  unit_.model.press(3, true);
  BYTE two[8] = {};
  // Up to 40 polls with a length of 2, so only two bytes may be written and byte 2 must stay 0.
  for (int i = 0; i < 40 && two[0] == 0; ++i) ASSERT_TRUE(p->GetButtonState(&entry_, two, 2));
  EXPECT_EQ(two[0], 0xC1);
  EXPECT_EQ(two[1], 0x03);
  EXPECT_EQ(two[2], 0);
}

// Renewing the channel (the driver prepares its buttons again after every
// open) keeps a press the device already handed to the pending wait; a wait
// that was still pending ends, and the next poll waits again.
TEST_F(ButtonWaitTest, RenewingTheChannelKeepsAPressTheWaitReceived) {
  BYTE buffer[8] = {};
  // No InitButton first: this poll prepares the channel and leaves a wait pending.
  ASSERT_TRUE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  ASSERT_TRUE(entry_.Usb.bWaitPending);
  unit_.model.press(2, false);
  // The wait has taken the press once the device's queue is empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Yields until the model reports an empty queue, meaning the pending wait has taken the press,
  // for at most 10 s.
  while (unit_.model.control("status").find("queued events 0\n") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  // Renewing after the wait took the press must still deliver that press on the next poll.
  ASSERT_TRUE(p->InitButton(&entry_));
  ASSERT_TRUE(poll_until_event(buffer));
  EXPECT_EQ(buffer[0], 0x81);
  EXPECT_EQ(buffer[1], 0x02);

  ASSERT_TRUE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  ASSERT_TRUE(entry_.Usb.bWaitPending);
  // Renewing while the wait has no press ends it and clears bWaitPending.
  ASSERT_TRUE(p->InitButton(&entry_));
  EXPECT_FALSE(entry_.Usb.bWaitPending);
  unit_.model.press(3, false);
  // The next poll issues a new wait, which sees the later press.
  ASSERT_TRUE(poll_until_event(buffer));
  EXPECT_EQ(buffer[1], 0x03);
}

TEST_F(ButtonWaitTest, GetButtonStatePreparesTheChannelItself) {
  BYTE buffer[8] = {};
  // GetButtonState creates the overlapped device handle and its structure by itself.
  ASSERT_TRUE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  EXPECT_NE(entry_.Usb.hOverlappedDevice, nullptr);
  EXPECT_NE(entry_.Usb.pOverlapped, nullptr);
  p->CloseAllHandles(&entry_);
  // CloseAllHandles clears both handles and the pending flag.
  EXPECT_EQ(entry_.Usb.hOverlappedDevice, nullptr);
  EXPECT_EQ(entry_.Usb.pOverlapped, nullptr);
  EXPECT_FALSE(entry_.Usb.bWaitPending);
}

TEST_F(ButtonWaitTest, AFailedWaitGives129AndTheNextPollWaitsAgain) {
  BYTE buffer[8] = {};
  ASSERT_TRUE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  // The model makes the pending wait fail; polling goes on until a poll returns FALSE, at most 40
  // times.
  unit_.model.fail_event_wait();
  BOOL ok = TRUE;
  for (int i = 0; i < 40 && ok; ++i) ok = p->GetButtonState(&entry_, buffer, sizeof(buffer));
  ASSERT_FALSE(ok);
  EXPECT_EQ(gErrorCode, kErrNoDevice);
  unit_.model.press(2, false);
  // After the failure a further poll waits again and delivers the next press.
  EXPECT_TRUE(poll_until_event(buffer));
}

TEST_F(ButtonWaitTest, NoDeviceToWaitOnGives155) {
  unit_.model.unplug();
  BYTE buffer[8] = {};
  // With no device to wait on, the first poll fails with kErrButtonWait, unlike the kErrNoDevice
  // of a failed wait.
  EXPECT_FALSE(p->GetButtonState(&entry_, buffer, sizeof(buffer)));
  EXPECT_EQ(gErrorCode, kErrButtonWait);
}

}  // namespace
