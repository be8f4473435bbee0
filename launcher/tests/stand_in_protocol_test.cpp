// The data source stand-in as an application that keeps to the TWAIN
// state model meets it: a small client of its own that binds and opens the
// source, negotiates, enables it, waits for the transfer and walks back
// down, asking DAT_STATUS for the condition of every failure.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include "launcher/twain_manager.h"
#include "platform/module.h"
#include "twain_fixture.h"

namespace twaintest {
namespace {

// A reply: its return code, and for a failure the condition DAT_STATUS
// reported.
struct Answer {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 condition = TWCC_SUCCESS;

  friend bool operator==(const Answer&, const Answer&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << a.rc << "/" << a.condition; }
};

constexpr Answer kSuccess{};
constexpr Answer kSequenceError{TWRC_FAILURE, TWCC_SEQERROR};

// A capability's current value as MSG_GETCURRENT answers it.
struct Reading {
  Answer answer;
  TW_UINT16 item_type = 0;
  TW_UINT32 item = 0;

  friend bool operator==(const Reading&, const Reading&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Reading& r) {
    return out << r.answer << " " << r.item_type << ":" << r.item;
  }
};

// The messages the source sent to the application through the manager.
class Notifications {
 public:
  void Add(TW_UINT16 message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  bool WaitFor(TW_UINT16 message) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(messages_.begin(), messages_.end(), message) != messages_.end(); });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TW_UINT16> messages_;
};

Notifications& Notified() {
  static Notifications notifications;
  return notifications;
}

TW_UINT16 ManagerCallback(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF) {
  if (!origin || !destination || dat != DAT_NULL) return TWRC_FAILURE;
  Notified().Add(msg);
  return TWRC_SUCCESS;
}

class StandardClient {
 public:
  explicit StandardClient(const TwainSourceStandIn& stand_in)
      : module_(platform::Module::load(stand_in.path().parent_path(), stand_in.path().filename().string())) {
    Notified().Clear();
    application_.Id = 1;
    application_.ProtocolMajor = 2;
    application_.ProtocolMinor = 2;
    application_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    FormatStr32(application_.ProductName, "%s", "standard client");
  }
  ~StandardClient() { module_.unload(); }

  // Binds the library as a DF_DS2 source (its identity, as this source
  // answers it, and the manager's entry points) and opens it: state 4.
  bool Open() {
    entry_ = module_ ? module_.function<std::remove_pointer_t<DSENTRYPROC>>("DS_Entry") : nullptr;
    if (!entry_ || entry_(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_PRIVATE_IDENTITY, &source_) != TWRC_SUCCESS) {
      return false;
    }
    TW_ENTRYPOINT manager = ManagerEntryPoints();
    manager.DSM_Entry = ManagerCallback;
    return Send(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &manager) == kSuccess &&
           Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) == kSuccess;
  }

  Answer Send(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    Answer answer{entry_(&application_, dg, dat, msg, data)};
    if (answer.rc == TWRC_FAILURE || answer.rc == TWRC_CHECKSTATUS) {
      TW_STATUS status{};
      EXPECT_EQ(entry_(&application_, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
      answer.condition = status.ConditionCode;
    }
    return answer;
  }

  Answer Set(TW_UINT16 cap, TW_UINT16 item_type, TW_UINT32 item) {
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, DSM_MemAllocate(sizeof(TW_ONEVALUE))};
    auto* container = static_cast<TW_UINT8*>(DSM_MemLock(capability.hContainer));
    std::memcpy(container + offsetof(TW_ONEVALUE, ItemType), &item_type, sizeof item_type);
    std::memcpy(container + offsetof(TW_ONEVALUE, Item), &item, sizeof item);
    DSM_MemUnlock(capability.hContainer);
    const Answer answer = Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    DSM_MemFree(capability.hContainer);
    return answer;
  }

  Reading Current(TW_UINT16 cap) {
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    Reading reading{Send(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability)};
    if (capability.hContainer) {
      const auto* container = static_cast<const TW_UINT8*>(DSM_MemLock(capability.hContainer));
      EXPECT_EQ(capability.ConType, TWON_ONEVALUE);
      std::memcpy(&reading.item_type, container + offsetof(TW_ONEVALUE, ItemType), sizeof reading.item_type);
      std::memcpy(&reading.item, container + offsetof(TW_ONEVALUE, Item), sizeof reading.item);
      DSM_MemUnlock(capability.hContainer);
      DSM_MemFree(capability.hContainer);
    }
    return reading;
  }

  // State 4 to 5, without the source's user interface.
  Answer Enable() {
    TW_USERINTERFACE ui{FALSE, FALSE, nullptr};
    return Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  // One memory transfer into the client's buffer, of at most its size.
  Answer Transfer(std::vector<TW_UINT8>& buffer) {
    TW_IMAGEMEMXFER transfer{};
    transfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    return Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &transfer);
  }
  Answer Pending(TW_UINT16 msg) {
    TW_PENDINGXFERS pending{};
    return Send(DG_CONTROL, DAT_PENDINGXFERS, msg, &pending);
  }
  Answer Disable() {
    TW_USERINTERFACE ui{FALSE, FALSE, nullptr};
    return Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }
  Answer Close() { return Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_); }

 private:
  platform::Module module_;
  DSENTRYPROC entry_ = nullptr;
  TW_IDENTITY application_{};
  TW_IDENTITY source_{};
};

using TwainStandInProtocol = TwainTest;

// In state 4 a set the source cannot honour is refused, and the value stays
// as it was.
TEST_F(TwainStandInProtocol, ASetTheSourceCannotHonourIsRefused) {
  StandardClient client(stand_in());
  ASSERT_TRUE(client.Open());
  const struct {
    const char* what;
    TW_UINT16 cap;
    TW_UINT16 item_type;
    TW_UINT32 item;
    Answer set;
  } cases[] = {
      {"a capability it does not support", ICAP_ROTATION, TWTY_FIX32, 90u << 16, {TWRC_FAILURE, TWCC_CAPUNSUPPORTED}},
      {"the bit depth its MSG_GET calls unsupported",
       ICAP_BITDEPTH,
       TWTY_UINT16,
       8,
       {TWRC_FAILURE, TWCC_CAPUNSUPPORTED}},
      {"no transfers at all", CAP_XFERCOUNT, TWTY_INT16, 0, {TWRC_FAILURE, TWCC_BADVALUE}},
      {"one transfer", CAP_XFERCOUNT, TWTY_INT16, 1, kSuccess},
      {"as many transfers as the application wants", CAP_XFERCOUNT, TWTY_INT16, 0xFFFF, kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading before = client.Current(c.cap);
    EXPECT_EQ(client.Set(c.cap, c.item_type, c.item), c.set);
    if (c.set == kSuccess) {
      EXPECT_EQ(client.Current(c.cap), (Reading{kSuccess, c.item_type, c.item}));
    } else {
      EXPECT_EQ(client.Current(c.cap), before);
    }
  }
  EXPECT_EQ(client.Current(ICAP_BITDEPTH).answer, (Answer{TWRC_FAILURE, TWCC_CAPUNSUPPORTED}));
  EXPECT_EQ(client.Close(), kSuccess);
}

// While the source is enabled (states 5 to 7) capabilities are not
// negotiated and the source is not closed; walked back to state 4 both are
// allowed again.
TEST_F(TwainStandInProtocol, AnEnabledSourceRefusesSetsAndClosing) {
  stand_in().set("PageWidth", 16);
  stand_in().set("PageLength", 4);
  const struct {
    int state;
    const char* ready;
  } cases[] = {{5, "never"}, {6, "thread"}, {7, "thread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    stand_in().set("Ready", c.ready);
    StandardClient client(stand_in());
    ASSERT_TRUE(client.Open());
    ASSERT_EQ(client.Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), kSuccess);
    ASSERT_EQ(client.Enable(), kSuccess);
    if (c.state >= 6) {
      ASSERT_TRUE(Notified().WaitFor(MSG_XFERREADY));
    }
    std::vector<TW_UINT8> strip(4);  // one line of the 4-line page
    if (c.state == 7) {
      ASSERT_EQ(client.Transfer(strip), kSuccess);
    }

    EXPECT_EQ(client.Set(CAP_XFERCOUNT, TWTY_INT16, 1), kSequenceError);
    EXPECT_EQ(client.Close(), kSequenceError);

    // Back to state 5: the transfer ended, or the pending one reset.
    if (c.state >= 6) {
      EXPECT_EQ(client.Pending(c.state == 7 ? MSG_ENDXFER : MSG_RESET), kSuccess);
    }
    EXPECT_EQ(client.Disable(), kSuccess);
    EXPECT_EQ(client.Set(CAP_XFERCOUNT, TWTY_INT16, 1), kSuccess);
    EXPECT_EQ(client.Close(), kSuccess);
  }
}

}  // namespace
}  // namespace twaintest
