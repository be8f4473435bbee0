/*
 * Drives one data source loaded into this process, tracking its TWAIN state number in m_nState
 * under SessionLock(). Each operation checks, and may advance, the state with Step, calls the
 * source's DS_Entry through Call, which catches exceptions into a flag, and maps the reply with
 * ResultOf, asking DAT_STATUS for the condition code when the source fails. Opening runs OpenDSM,
 * then OpenDS, which loads and binds the module, opens the source and negotiates indicators,
 * native transfer and units. Capability containers are built and read through twain_containers,
 * with fixed-point lengths and resolutions converted by the negotiated unit.
 */
#include "launcher/twain_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "launcher/twain_containers.h"
#include "launcher/twain_manager.h"
#include "launcher/twain_result.h"
#include "platform/global_memory.h"
#include "platform/install_location.h"
#include "platform/wide_string.h"

namespace {

// A container the source returned, freed when the holder goes.
class ReturnedContainer {
 public:
  // Owns a handle the source placed in a capability reply, so it is freed even when the reply
  // failed.
  explicit ReturnedContainer(TW_HANDLE handle) : handle_(handle) {}
  ~ReturnedContainer() {
    if (handle_) GlobalFree(handle_);
  }
  ReturnedContainer(const ReturnedContainer&) = delete;
  ReturnedContainer& operator=(const ReturnedContainer&) = delete;

 private:
  TW_HANDLE handle_;
};

// The session's own container for a set, freed after the call.
class SetContainer {
 public:
  SetContainer() = default;
  ~SetContainer() {
    if (handle) GlobalFree(handle);
  }
  SetContainer(const SetContainer&) = delete;
  SetContainer& operator=(const SetContainer&) = delete;

  // Filled by BuildSetContainer or GlobalAlloc and freed on every return path of the setter.
  TW_HANDLE handle = nullptr;
};

}  // namespace

// A failed event creation is caught in OpenDSM, which then reports low memory.
CTWAINSession::CTWAINSession() : m_hEvent(platform::Event::create(false, false)) {}

// Closes and unloads a source still bound, even if CloseDS was never called.
CTWAINSession::~CTWAINSession() { CloseAndUnload(); }

int CTWAINSession::State() const {
  std::lock_guard lock(SessionLock());
  return m_nState;
}

TW_UINT16 CTWAINSession::LastMessage() const {
  std::lock_guard lock(SessionLock());
  return m_wLastMsg;
}

// DSM_Entry calls this with SessionLock already held, so the fields are written without locking;
// MSG_XFERREADY moves to state 6 and signals the event.
void CTWAINSession::Notify(TW_UINT16 message) {
  m_wLastMsg = message;
  if (message == MSG_XFERREADY) m_nState = 6;
  m_hEvent.set();
}

template <class Test>
bool CTWAINSession::Step(Test test, std::optional<int> next) {
  std::lock_guard lock(SessionLock());
  if (!test(m_nState)) return false;
  if (next) m_nState = *next;
  return true;
}

void CTWAINSession::SetState(int state) {
  std::lock_guard lock(SessionLock());
  m_nState = state;
}

// With no source bound the Reply is returned untouched; any exception from the source is caught
// and only flagged.
CTWAINSession::Reply CTWAINSession::Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                         TW_MEMREF data) {
  Reply reply;
  if (!m_pDSEntry) return reply;
  try {
    reply.rc = m_pDSEntry(origin, dg, dat, msg, data);
  } catch (...) {
    reply.threw = true;
  }
  return reply;
}

TW_UINT32 CTWAINSession::ResultOf(const Reply& reply) {
  // Codes other than FAILURE and CHECKSTATUS pass through unchanged; TWRC_SUCCESS is 0, so success
  // gives 0.
  if (reply.threw) return kTwainBummer;
  if (reply.rc == TWRC_FAILURE || reply.rc == TWRC_CHECKSTATUS) return ConditionResult(reply.rc);
  return reply.rc;
}

TW_UINT32 CTWAINSession::ConditionResult(TW_UINT16 rc) {
  // Up to state 3 no source is open to ask for a status.
  if (State() <= 3) return kTwainSeqError;
  TW_STATUS status{};
  const Reply asked = Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  if (asked.threw) return kTwainBummer;
  // A failed status request reports its own return code instead of the original one.
  if (asked.rc != TWRC_SUCCESS) return asked.rc;
  // A refused request stays a failure whatever the status says; only a
  // request done with a change (CHECKSTATUS) can succeed here.
  if (status.ConditionCode == TWCC_SUCCESS && rc == TWRC_CHECKSTATUS) return 0;
  return TwainResult(rc, status.ConditionCode);
}

TW_UINT32 CTWAINSession::OpenDSM(int number, const TW_IDENTITY& identity) {
  if (!Step([](int state) { return state == 2; })) return kTwainSeqError;
  if (!m_hEvent) return kTwainLowMemory;
  // Any source left bound from before is closed before the new identity is stored.
  CloseAndUnload();
  m_AppId = identity;
  m_AppId.Id = static_cast<TW_UINT32>(number);
  // Forces the last byte of ProductName to end the string even if the caller's copy filled it.
  m_AppId.ProductName[sizeof(TW_STR32) - 1] = '\0';
  m_nId = number;
  // Id 0 marks that no source has been identified yet; OpenDS refuses it.
  m_SrcId.Id = 0;
  SetState(3);
  return 0;
}

TW_UINT32 CTWAINSession::CloseDSM() {
  // Drops straight to state 2 from any higher state; a source still open is left for
  // CloseAndUnload.
  if (!Step([](int state) { return state >= 3; }, 2)) return kTwainSeqError;
  m_AppId.Id = 0;
  return 0;
}

TW_UINT32 CTWAINSession::OpenDS(const std::u16string* path) {
  const int state = State();
  // A null path reuses the stored path: in state 3 it opens the source, above 3 the source is
  // already open and success is returned.
  if (!path) {
    if (state < 3) return kTwainSeqError;
    if (state > 3) return 0;
  } else {
    if (state != 3) return kTwainSeqError;
    m_strDSPath = *path;
  }
  if (!LoadAndBind() || m_SrcId.Id == 0) {
    m_hDS.unload();
    m_pDSEntry = nullptr;
    return kTwainSeqError;
  }
  const Reply opened = Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_SrcId);
  if (opened.threw || opened.rc != TWRC_SUCCESS) {
    // With the state still 3, ResultOf turns a FAILURE here into kTwainSeqError without asking for
    // status.
    const TW_UINT32 result = ResultOf(opened);
    CloseAndUnload();
    return result;
  }
  SetState(4);
  // State 4 must be set first because the capability setters accept only state 4; if negotiation
  // fails, the source is closed again.
  return SetOpeningCapabilities();
}

bool CTWAINSession::LoadAndBind() {
  // A path that cannot be converted to UTF-8 is refused.
  const std::optional<std::string> utf8 = platform::try_to_utf8(m_strDSPath);
  if (!utf8) return false;
  const std::filesystem::path file(*utf8);
  // The path comes from the registry, which more users may write than the
  // install folders: a source is loaded into this process only from there.
  if (!platform::in_install_folders(file)) return false;
  m_hDS = platform::Module::load(file.parent_path(), file.filename().string());
  m_pDSEntry = m_hDS ? m_hDS.function<std::remove_pointer_t<DSENTRYPROC>>("DS_Entry") : nullptr;
  if (!m_pDSEntry) return false;
  // Zeroed so the source fills a clean identity; it must list DF_DS2 among its supported groups.
  std::memset(&m_SrcId, 0, sizeof m_SrcId);
  const Reply identity = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_PRIVATE_IDENTITY, &m_SrcId);
  if (identity.threw || identity.rc != TWRC_SUCCESS || (m_SrcId.SupportedGroups & DF_DS2) == 0) return false;
  // A copy is passed, giving the source the manager's memory and callback functions.
  TW_ENTRYPOINT entry_points = ManagerEntryPoints();
  const Reply bound = Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry_points);
  if (bound.threw || bound.rc != TWRC_SUCCESS) return false;
  // Both identities now carry the session number that DSM_Entry looks up.
  m_SrcId.Id = m_AppId.Id;
  return true;
}

void CTWAINSession::CloseAndUnload() {
  if (m_pDSEntry) {
    // As the application the source was opened by, also after CloseDSM.
    TW_IDENTITY origin = m_AppId;
    // m_AppId.Id is 0 after CloseDSM, so the source's copy of the session number is used.
    origin.Id = m_SrcId.Id;
    Call(&origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_SrcId);
  }
  // Cleared before unloading so later Calls return without entering the unloaded module.
  m_pDSEntry = nullptr;
  m_hDS.unload();
}

template <class Accept>
TW_UINT32 CTWAINSession::ReadBack(TW_UINT16 cap, Accept accept) {
  TW_UINT16 item_type = 0;
  TWValue value;
  const TW_UINT32 read = GetCapCurrent(cap, item_type, value);
  if (read != 0) return read;
  return accept(item_type, value) ? 0 : kTwainBummer;
}

TW_UINT32 CTWAINSession::SetOneValue(TW_UINT16 cap, TW_UINT16 item_type, int64_t value) {
  return SetCap(cap, item_type, TWON_ONEVALUE, false, TWValue::Int(value));
}

TW_UINT32 CTWAINSession::SetOpeningCapabilities() {
  // A source that does not support indicators is not an error, but native transfer must be set and
  // read back.
  TW_UINT32 result = SetOneValue(CAP_INDICATORS, TWTY_BOOL, FALSE);
  if (result == 0) {
    result =
        ReadBack(CAP_INDICATORS, [](TW_UINT16 type, const TWValue& v) { return type == TWTY_BOOL && v.Raw() == 0; });
  } else if (result == kTwainCapUnsupported) {
    result = 0;
  }
  if (result == 0) result = SetOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
  if (result == 0) {
    result = ReadBack(ICAP_XFERMECH,
                      [](TW_UINT16 type, const TWValue& v) { return type == TWTY_UINT16 && v.Raw() == TWSX_NATIVE; });
  }
  if (result == 0) result = NegotiateUnit();
  if (result != 0) CloseDS();
  return result;
}

// Tries inches; if refused, sets the first listed unit other than pixels, e.g. a list of pixels
// and centimetres sets centimetres. Either way the current unit is read back and must not be
// pixels.
TW_UINT32 CTWAINSession::NegotiateUnit() {
  const TW_UINT32 inches = SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES);
  // A thrown call stops here instead of trying other units.
  if (inches == kTwainBummer) return inches;
  if (inches != 0) {
    std::vector<TWValue> units;
    if (const TW_UINT32 listed = GetUnitValues(units)) return listed;
    for (const TWValue& unit : units) {
      if (unit.Raw() == TWUN_PIXELS) continue;
      if (const TW_UINT32 set = SetOneValue(ICAP_UNITS, TWTY_UINT16, unit.Raw())) return set;
      // Only the first non-pixel unit is tried; if there is none, the read-back below decides.
      break;
    }
  }
  TW_UINT16 unit = TWUN_PIXELS;
  // unit is captured even when rejected, but stored only on success.
  const TW_UINT32 read = ReadBack(ICAP_UNITS, [&unit](TW_UINT16 type, const TWValue& v) {
    unit = static_cast<TW_UINT16>(v.Raw());
    return type == TWTY_UINT16 && v.Raw() != TWUN_PIXELS;
  });
  if (read == 0) m_wUnit = unit;
  return read;
}

TW_UINT32 CTWAINSession::CloseDS() {
  // ResultOf runs after the entry point is cleared; with the state now 3, a FAILURE maps to
  // kTwainSeqError without a status query.
  if (!Step([](int state) { return state >= 4; }, 3)) return kTwainSeqError;
  const Reply closed = Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_SrcId);
  m_pDSEntry = nullptr;
  m_hDS.unload();
  return ResultOf(closed);
}

TW_UINT32 CTWAINSession::EnableDS(platform::Event*& event) {
  if (!Step([](int state) { return state == 4; }, 5)) return kTwainSeqError;
  {
    std::lock_guard lock(SessionLock());
    // Cleared so a message from an earlier enable is not taken for a new one.
    m_wLastMsg = 0;
  }
  // Reset before the enable call so a notification sent during it stays signalled.
  m_hEvent.reset();
  event = &m_hEvent;
  // ShowUI and ModalUI are FALSE, so the source scans without its own dialog.
  TW_USERINTERFACE ui{FALSE, FALSE, m_hParent};
  const Reply enabled = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  // A refusal leaves the source disabled; CHECKSTATUS means it was enabled
  // with a change, so the session stays in state 5.
  if (enabled.threw || enabled.rc == TWRC_FAILURE) SetState(4);
  return ResultOf(enabled);
}

TW_UINT32 CTWAINSession::DisableDS() {
  // The state drops to 4 before the call, so a failed disable still leaves state 4.
  if (!Step([](int state) { return state >= 5; }, 4)) return kTwainSeqError;
  TW_USERINTERFACE ui{FALSE, FALSE, m_hParent};
  return ResultOf(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui));
}

TW_UINT32 CTWAINSession::ProcessEvent(MSG& message, bool& is_source_event, TW_UINT16& source_message) {
  is_source_event = false;
  if (!Step([](int state) { return state >= 5; })) return kTwainSeqError;
  // TWMessage starts at 0 and is read only when the source claims the message.
  TW_EVENT event{&message, 0};
  const Reply reply = Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  if (reply.threw || reply.rc == TWRC_FAILURE || reply.rc == TWRC_CHECKSTATUS) return ResultOf(reply);
  // TWRC_NOTDSEVENT means the message is the caller's to dispatch.
  if (reply.rc == TWRC_NOTDSEVENT) return 0;
  is_source_event = true;
  source_message = event.TWMessage;
  // XFERREADY may arrive here or through Notify; both set state 6.
  if (source_message == MSG_XFERREADY) SetState(6);
  return 0;
}

TW_UINT32 CTWAINSession::GetSetupMemXfer(TW_SETUPMEMXFER& setup) {
  // Transfer setup can be read from state 4 through 6.
  if (!Step([](int state) { return state >= 4 && state <= 6; })) return kTwainSeqError;
  setup = TW_SETUPMEMXFER{};
  return ResultOf(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup));
}

TW_UINT32 CTWAINSession::GetImageInfo(TW_IMAGEINFO& info) {
  if (!Step([](int state) { return state >= 6; })) return kTwainSeqError;
  info = TW_IMAGEINFO{};
  return ResultOf(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info));
}

TW_UINT32 CTWAINSession::GetPageInfo(TW_EXTIMAGEINFO2& info) {
  if (!Step([](int state) { return state >= 6; })) return kTwainSeqError;
  return ResultOf(Call(DG_IMAGE, DAT_PRIVATE_PAGEINFO, MSG_GET, &info));
}

TW_UINT32 CTWAINSession::GetExtImageInfo(TW_EXTIMAGEINFO2& info) {
  // Extended image information is available only during a transfer, in state 7.
  if (!Step([](int state) { return state == 7; })) return kTwainSeqError;
  return ResultOf(Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &info));
}

TW_UINT32 CTWAINSession::ImageMemXfer(TW_IMAGEMEMXFER& transfer) {
  if (!Step([](int state) { return state == 6 || state == 7; })) return kTwainSeqError;
  const Reply reply = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &transfer);
  // Only XFERDONE enters state 7, after which EndXfer must follow; other codes leave the state.
  if (!reply.threw && reply.rc == TWRC_XFERDONE) SetState(7);
  return ResultOf(reply);
}

TW_UINT32 CTWAINSession::EndXfer(bool& more) {
  more = false;
  // State 6 is set before the call, so a failure leaves 6; success picks 6 or 5 by pending.Count,
  // e.g. a Count of 2 stays in 6 for the next image.
  if (!Step([](int state) { return state >= 5; }, 6)) return kTwainSeqError;
  TW_PENDINGXFERS pending{};
  const Reply reply = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  if (!reply.threw && reply.rc == TWRC_SUCCESS) {
    more = pending.Count != 0;
    SetState(more ? 6 : 5);
  }
  return ResultOf(reply);
}

TW_UINT32 CTWAINSession::ResetXfers() {
  // The state drops to 5 whatever the reset returns.
  if (!Step([](int state) { return state >= 5; }, 5)) return kTwainSeqError;
  TW_PENDINGXFERS pending{};
  return ResultOf(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending));
}

TW_UINT32 CTWAINSession::SetImageLayout(const TWValue& left, const TWValue& top, const TWValue& right,
                                        const TWValue& bottom, TW_UINT32 document, TW_UINT32 page, TW_UINT32 frame) {
  if (!Step([](int state) { return state == 4; })) return kTwainSeqError;
  TW_IMAGELAYOUT layout{};
  // Each edge goes through ToUnits with the negotiated unit before fixed-point encoding.
  layout.Frame.Left = ToUnits(left, m_wUnit).ToFix32();
  layout.Frame.Top = ToUnits(top, m_wUnit).ToFix32();
  layout.Frame.Right = ToUnits(right, m_wUnit).ToFix32();
  layout.Frame.Bottom = ToUnits(bottom, m_wUnit).ToFix32();
  layout.DocumentNumber = document;
  layout.PageNumber = page;
  layout.FrameNumber = frame;
  return ResultOf(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout));
}

TW_UINT32 CTWAINSession::SetResponse(TW_UINT16 dat, const TW_ELEMENT8 (&response)[256]) {
  if (!Step([](int state) { return state == 4; })) return kTwainSeqError;
  // Copied to a local table so the source receives a writable buffer.
  TW_ELEMENT8 table[256];
  std::memcpy(table, response, sizeof table);
  return ResultOf(Call(DG_IMAGE, dat, MSG_SET, table));
}

TW_UINT32 CTWAINSession::SetGrayResponse(const TW_ELEMENT8 (&response)[256]) {
  return SetResponse(DAT_GRAYRESPONSE, response);
}

TW_UINT32 CTWAINSession::SetRGBResponse(const TW_ELEMENT8 (&response)[256]) {
  return SetResponse(DAT_RGBRESPONSE, response);
}

TW_UINT32 CTWAINSession::ResetAllCaps() {
  if (!Step([](int state) { return state == 4; })) return kTwainSeqError;
  TW_CAPABILITY capability{CAP_SUPPORTEDCAPS, TWON_ENUMERATION, nullptr};
  return ResultOf(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &capability));
}

TW_UINT32 CTWAINSession::SendPrivateUI(LONG value) {
  if (!Step([](int state) { return state >= 4; })) return kTwainSeqError;
  // The value travels in place of the data pointer, sign-extended.
  const auto data = reinterpret_cast<TW_MEMREF>(static_cast<intptr_t>(value));
  return ResultOf(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_PRIVATE_SCANDIRECTION, data));
}

template <class Read>
TW_UINT32 CTWAINSession::GetCapability(TW_UINT16 message, TW_UINT16 cap, Read read) {
  // TWON_DONTCARE16 lets the source choose the container type.
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const Reply reply = Call(DG_CONTROL, DAT_CAPABILITY, message, &capability);
  const TW_HANDLE container = capability.hContainer;
  // Taken over before the result is checked, so a container returned with a failure is still
  // freed.
  const ReturnedContainer owned(container);
  if (reply.threw || reply.rc != TWRC_SUCCESS) return ResultOf(reply);
  // Success without a container counts as an error.
  if (!container) return kTwainBummer;
  return read(capability.ConType, container);
}

TW_UINT32 CTWAINSession::GetCapCurrent(TW_UINT16 cap, TW_UINT16& item_type, TWValue& value) {
  if (!Step([](int state) { return state >= 4; })) return kTwainSeqError;
  return GetCapability(MSG_GETCURRENT, cap, [&](TW_UINT16 con_type, TW_HANDLE container) {
    const TW_UINT32 result = ReadCurrentItem(con_type, container, item_type, value);
    if (result == 0 && item_type == TWTY_FIX32) {
      // Length values come back through FromUnits and resolution values through ToUnits, the
      // reverse of the conversion in SetCap.
      if (IsLengthCapability(cap)) value = FromUnits(value, m_wUnit);
      if (IsResolutionCapability(cap)) value = ToUnits(value, m_wUnit);
    }
    return result;
  });
}

TW_UINT32 CTWAINSession::SetCap(TW_UINT16 cap, TW_UINT16 item_type, TW_UINT16 con_type, bool empty,
                                const TWValue& value) {
  if (!Step([](int state) { return state == 4; })) return kTwainSeqError;
  TWValue sent = value;
  if (item_type == TWTY_FIX32) {
    if (IsLengthCapability(cap)) sent = ToUnits(value, m_wUnit);
    if (IsResolutionCapability(cap)) sent = FromUnits(value, m_wUnit);
  }
  SetContainer container;
  // On failure the holder frees whatever handle was built.
  if (const TW_UINT32 built = BuildSetContainer(con_type, item_type, empty, sent, container.handle)) return built;
  TW_CAPABILITY capability{cap, con_type, container.handle};
  return ResultOf(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability));
}

TW_UINT32 CTWAINSession::SetCapString(const char* text, TW_UINT16 item_type) {
  if (!Step([](int state) { return state == 4; })) return kTwainSeqError;
  // A capacity of 0 means the item type holds no string.
  const size_t capacity = StringItemCapacity(item_type);
  if (capacity == 0) return kTwainBadValue;
  const size_t length = text ? std::strlen(text) : 0;
  // Text longer than the type's capacity is refused before anything is allocated.
  if (length > capacity) return kTwainSeqError;
  // A ONEVALUE whose item is the string: the item type, then the text and
  // its terminator.
  SetContainer container;
  // capacity + 3 holds the 2-byte item type, up to capacity characters and the zero terminator
  // left by GMEM_ZEROINIT.
  container.handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, capacity + 3);
  auto* data = container.handle ? static_cast<char*>(GlobalLock(container.handle)) : nullptr;
  // On a failed lock the holder still frees the allocated handle.
  if (!data) return kTwainLowMemory;
  std::memcpy(data, &item_type, sizeof item_type);
  if (length) std::memcpy(data + sizeof item_type, text, length);
  GlobalUnlock(container.handle);
  // The string is always sent as ICAP_HALFTONES, whatever the caller sets.
  TW_CAPABILITY capability{ICAP_HALFTONES, TWON_ONEVALUE, container.handle};
  return ResultOf(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability));
}

TW_UINT32 CTWAINSession::GetFeederValues(std::vector<bool>& values) {
  values.clear();
  if (!Step([](int state) { return state >= 4; })) return kTwainSeqError;
  // Set only for a ONEVALUE reply; an enumeration already lists every choice.
  std::optional<bool> probe;
  const TW_UINT32 result =
      GetCapability(MSG_GET, CAP_FEEDERENABLED, [&](TW_UINT16 con_type, TW_HANDLE container) -> TW_UINT32 {
        if (con_type != TWON_ENUMERATION && con_type != TWON_ONEVALUE) return kTwainBadValue;
        TW_UINT16 item_type = 0;
        std::vector<TWValue> items;
        if (const TW_UINT32 read = ReadItemList(con_type, container, item_type, items)) return read;
        if (item_type != TWTY_BOOL || items.empty()) return kTwainBadValue;
        for (const TWValue& item : items) values.push_back(item.Raw() != 0);
        if (con_type == TWON_ONEVALUE) probe = values.front();
        return 0;
      });
  if (result != 0 || !probe) return result;
  // One value: see whether the source takes the other one, and set it back.
  SetOneValue(CAP_FEEDERENABLED, TWTY_BOOL, *probe ? FALSE : TRUE);
  TW_UINT16 item_type = 0;
  TWValue now;
  if (GetCapCurrent(CAP_FEEDERENABLED, item_type, now) == 0 && item_type == TWTY_BOOL && (now.Raw() != 0) != *probe) {
    values.push_back(!*probe);
  }
  // Restores the probed value whether or not the other one took.
  SetOneValue(CAP_FEEDERENABLED, TWTY_BOOL, *probe ? TRUE : FALSE);
  return 0;
}

TW_UINT32 CTWAINSession::GetUnitValues(std::vector<TWValue>& values) {
  values.clear();
  if (!Step([](int state) { return state >= 4; })) return kTwainSeqError;
  // The item type of the listed units is not checked here.
  return GetCapability(MSG_GET, ICAP_UNITS, [&](TW_UINT16 con_type, TW_HANDLE container) {
    TW_UINT16 item_type = 0;
    return ReadItemList(con_type, container, item_type, values);
  });
}

void FormatStr32(TW_STR32& destination, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf cuts the text to fit TW_STR32 and always ends it with a terminator.
  std::vsnprintf(destination, sizeof(TW_STR32), format, args);
  va_end(args);
}
