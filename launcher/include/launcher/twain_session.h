// CTWAINSession: one TWAIN session between the launcher (the application)
// and the scanner's data source, with the launcher as its own source
// manager: the session loads the source library itself, calls its
// "DS_Entry" and hands it the manager's entry points (DSM_Entry and the
// memory functions, twain_manager.h).
//
// The session keeps the TWAIN state (2 to 7). Each operation sends one
// triplet and needs a state; in another state it answers kTwainSeqError and
// changes nothing. Every result is one word (twain_result.h): a FAILURE or
// CHECKSTATUS reply becomes the condition result (the source's DAT_STATUS),
// other return codes come back as they are (TWRC_CANCEL 3, TWRC_XFERDONE 6),
// and an exception thrown by the source becomes kTwainBummer. Lengths and
// resolutions are in inches and per inch here, and in the source's unit
// (negotiated at OpenDS) towards it.
//
// A session is used by one thread; the source's callback may come on any
// thread and changes only the state and the last message, under the
// manager's lock (twain_manager.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/twain_protocol.h"
#include "launcher/twain_value.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/module.h"

class CTWAINSession {
 public:
  // State 2, the event created unsignalled.
  CTWAINSession();
  // Closes a source that is still open (also one CloseDSM left open).
  ~CTWAINSession();
  CTWAINSession(const CTWAINSession&) = delete;
  CTWAINSession& operator=(const CTWAINSession&) = delete;

  // State 2: takes `identity` as the application's with `number` as its Id
  // and the session's; state 3. kTwainLowMemory without an event.
  TW_UINT32 OpenDSM(int number, const TW_IDENTITY& identity);
  // State 3 or more: state 2 (an open source stays open).
  TW_UINT32 CloseDSM();
  // State 3 with a path: loads the source at `path` (only from inside the
  // root's install folders), binds it, opens it and sets its indicators,
  // transfer mechanism and unit; state 4. Without a path: success in state 4
  // or more. A failure leaves nothing loaded, in state 3.
  TW_UINT32 OpenDS(const std::u16string* path);
  // State 4 or more: closes and unloads the source; state 3.
  TW_UINT32 CloseDS();
  // Exactly state 4: enables the source without its user interface; state
  // 5, back to 4 when the source refuses or throws. `event` is the session's
  // event, reset, that the source's notifications signal.
  TW_UINT32 EnableDS(platform::Event*& event);
  // State 5 or more: state 4.
  TW_UINT32 DisableDS();
  // State 5 or more: offers a window message to the source; a source event
  // gives its message, and MSG_XFERREADY sets state 6.
  TW_UINT32 ProcessEvent(MSG& message, bool& is_source_event, TW_UINT16& source_message);
  TW_UINT32 GetSetupMemXfer(TW_SETUPMEMXFER& setup);  // state 4 to 6
  TW_UINT32 GetImageInfo(TW_IMAGEINFO& info);         // state 6 or more
  // State 6 or more: the page's extended image information before its
  // transfer (the source's private data argument).
  TW_UINT32 GetPageInfo(TW_EXTIMAGEINFO2& info);
  TW_UINT32 GetExtImageInfo(TW_EXTIMAGEINFO2& info);  // exactly state 7
  // State 6 or 7: one memory transfer; TWRC_XFERDONE sets state 7.
  TW_UINT32 ImageMemXfer(TW_IMAGEMEMXFER& transfer);
  // State 5 or more: ends the transfer; state 6 with `more` when the source
  // has further images, else 5.
  TW_UINT32 EndXfer(bool& more);
  TW_UINT32 ResetXfers();  // state 5 or more: state 5
  // Exactly state 4: the image layout, edges in inches.
  TW_UINT32 SetImageLayout(const TWValue& left, const TWValue& top, const TWValue& right, const TWValue& bottom,
                           TW_UINT32 document, TW_UINT32 page, TW_UINT32 frame);
  // Exactly state 4: the 256-entry grey and colour response tables.
  TW_UINT32 SetGrayResponse(const TW_ELEMENT8 (&response)[256]);
  TW_UINT32 SetRGBResponse(const TW_ELEMENT8 (&response)[256]);
  TW_UINT32 ResetAllCaps();  // exactly state 4
  // State 4 or more: the source's private message with a 32-bit value.
  TW_UINT32 SendPrivateUI(LONG value);
  // State 4 or more: a capability's current value and its item type.
  TW_UINT32 GetCapCurrent(TW_UINT16 cap, TW_UINT16& item_type, TWValue& value);
  // Exactly state 4: sets a capability in a ONEVALUE or a one-item ARRAY (an
  // empty one with `empty`).
  TW_UINT32 SetCap(TW_UINT16 cap, TW_UINT16 item_type, TW_UINT16 con_type, bool empty, const TWValue& value);
  // Exactly state 4: sets ICAP_HALFTONES to `text` as a string item type.
  TW_UINT32 SetCapString(const char* text, TW_UINT16 item_type);
  // State 4 or more: the values the source allows for CAP_FEEDERENABLED; a
  // source that answers one value is probed for the other.
  TW_UINT32 GetFeederValues(std::vector<bool>& values);
  // State 4 or more: the values the source offers for ICAP_UNITS.
  TW_UINT32 GetUnitValues(std::vector<TWValue>& values);

  int State() const;
  // The last notification the source sent through the manager.
  TW_UINT16 LastMessage() const;

  // Called by the manager's callback, under its lock: records the
  // notification and signals the event.
  void Notify(TW_UINT16 message);

 private:
  // A source's reply to one triplet.
  struct Reply {
    TW_UINT16 rc = TWRC_FAILURE;
    bool threw = false;
  };

  // Takes the lock to test the state and, when `test` holds, to set it to
  // `next` (unless nullopt); false when the test fails.
  template <class Test>
  bool Step(Test test, std::optional<int> next = std::nullopt);
  void SetState(int state);

  Reply Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  Reply Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) { return Call(&m_AppId, dg, dat, msg, data); }
  // The result word of a reply.
  TW_UINT32 ResultOf(const Reply& reply);
  TW_UINT32 ConditionResult(TW_UINT16 rc);
  // A capability triplet whose reply carries a container; the container
  // is always freed. `read` runs on a successful reply with a container.
  template <class Read>
  TW_UINT32 GetCapability(TW_UINT16 message, TW_UINT16 cap, Read read);

  // Loads the library at m_strDSPath and binds it as a DF_DS2 source; false
  // when it cannot be loaded, has no entry point or refuses the binding.
  bool LoadAndBind();
  // MSG_CLOSEDS, then unloads the library.
  void CloseAndUnload();
  // The opening settings of OpenDS, in state 4; a failure closes the source.
  TW_UINT32 SetOpeningCapabilities();
  TW_UINT32 NegotiateUnit();
  // Reads a capability back: `accept` holds for its item type and value, or
  // the result is the read's failure, or kTwainBummer.
  template <class Accept>
  TW_UINT32 ReadBack(TW_UINT16 cap, Accept accept);
  TW_UINT32 SetOneValue(TW_UINT16 cap, TW_UINT16 item_type, int64_t value);
  TW_UINT32 SetResponse(TW_UINT16 dat, const TW_ELEMENT8 (&response)[256]);

  int m_nId = 0;
  TW_UINT16 m_wUnit = TWUN_INCHES;
  void* m_hParent = nullptr;
  platform::Module m_hDS;
  DSENTRYPROC m_pDSEntry = nullptr;
  TW_IDENTITY m_AppId{};
  TW_IDENTITY m_SrcId{};
  int m_nState = 2;  // guarded by the manager's lock
  platform::Event m_hEvent;
  TW_UINT16 m_wLastMsg = 0;  // guarded by the manager's lock
  std::u16string m_strDSPath;
};

// Formats into a TW_STR32 field: at most 33 characters and the terminator.
void FormatStr32(TW_STR32& destination, const char* format, ...) __attribute__((format(printf, 2, 3)));
