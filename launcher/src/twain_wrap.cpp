/*
 * Opens, drives and closes one TWAIN session per engine and turns TWAIN results into hardware
 * statuses. Initialize reserves a session number, opens the source manager and then the named
 * source, switches on the feeder and automatic medium sensing, and registers the session only on
 * full success; each failure closes what was opened and releases the number. Uninitialize and
 * Cancel end transfers in the same order, and job flags let GetADFStatus answer without asking the
 * source.
 */
#include "launcher/twain_wrap.h"

#include <memory>
#include <new>

#include "launcher/tone_table.h"
#include "launcher/twain_manager.h"
#include "launcher/twain_result.h"
#include "launcher/twain_session.h"

namespace {

// The application identity the engine gives its session.
TW_IDENTITY ApplicationIdentity(int instance) {
  TW_IDENTITY identity{};
  identity.Version.MajorNum = 5;
  identity.Version.MinorNum = 1;
  identity.Version.Language = TWLG_ENGLISH_USA;
  identity.Version.Country = TWCY_USA;
  FormatStr32(identity.Version.Info, "%s", "5.1 VI4deDEVID");
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 2;
  identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  FormatStr32(identity.Manufacturer, "%s", "Halvorn");
  FormatStr32(identity.ProductFamily, "%s", "VI4deDEVID");
  // Each session number gives a distinct product name: the family followed by the number.
  FormatStr32(identity.ProductName, "%s%d", identity.ProductFamily, instance);
  return identity;
}

}  // namespace

CTWAINwrap::CTWAINwrap() : CLogClientSet(kTwainWrapFeature) {}

CTWAINwrap::~CTWAINwrap() { Uninitialize(nullptr); }

_QLSTATUS CTWAINwrap::MapResult(TW_UINT32 result) {
  // Success-like return codes map to OK and cancel to USERCANCEL; only TWRC_FAILURE goes on to its
  // condition code, and any other return code is FAIL.
  switch (ReturnCodeOf(result)) {
    case TWRC_SUCCESS:
    case TWRC_CHECKSTATUS:
    case TWRC_XFERDONE: return QLHARDWARE_STATUS_OK;
    case TWRC_CANCEL: return QLHARDWARE_STATUS_USERCANCEL;
    case TWRC_FAILURE: break;
    default: return QLHARDWARE_STATUS_FAIL;
  }
  switch (ConditionOf(result)) {
    case TWCC_LOWMEMORY: return QLHARDWARE_STATUS_OUT_OF_MEMORY;
    case TWCC_MAXCONNECTIONS: return QLHARDWARE_STATUS_DFDRECONFIG;
    case TWCC_PAPERJAM: return QLHARDWARE_STATUS_PAPERJAM;
    case TWCC_PAPERDOUBLEFEED: return QLHARDWARE_STATUS_DOUBLE_FEED;
    case TWCC_CHECKDEVICEONLINE: return QLHARDWARE_STATUS_NOTFOUND;
    case TWCC_INTERLOCK: return QLHARDWARE_STATUS_LIDOPEN;
    case TWCC_NOMEDIA: return QLHARDWARE_STATUS_ADF_EMPTY;
    case TWCC_PRIVATE_DOCSKEW: return QLHARDWARE_STATUS_DOCSKEW;
    case TWCC_PRIVATE_SHIPLOCK: return QLHARDWARE_STATUS_SHIPLOCK;
    default: return QLHARDWARE_STATUS_FAIL;
  }
}

_QLSTATUS CTWAINwrap::Initialize(_QLSCANINFO* record, const std::u16string& path) {
  // A second INITIALIZE would otherwise leave the first session open and
  // registered for the life of the process.
  if (Session()) Uninitialize(record);
  m_nInstance = ReserveSessionNumber();
  // The nothrow form yields null on allocation failure instead of throwing.
  std::unique_ptr<CTWAINSession> session(new (std::nothrow) CTWAINSession);
  if (!session) {
    UnregisterSession(m_nInstance);
    m_nInstance = 0;
    return QLHARDWARE_STATUS_OUT_OF_MEMORY;
  }
  _QLSTATUS status = QLHARDWARE_STATUS_OK;
  if (session->OpenDSM(m_nInstance, ApplicationIdentity(m_nInstance)) != 0) {
    status = QLHARDWARE_STATUS_FAIL;
  } else if (const TW_UINT32 opened = session->OpenDS(&path); opened != 0) {
    session->CloseDSM();
    // Only two conditions get their own status here; any other open failure is FAIL.
    status = opened == TwainResult(TWRC_FAILURE, TWCC_MAXCONNECTIONS)      ? QLHARDWARE_STATUS_DFDRECONFIG
             : opened == TwainResult(TWRC_FAILURE, TWCC_CHECKDEVICEONLINE) ? QLHARDWARE_STATUS_NOTFOUND
                                                                           : QLHARDWARE_STATUS_FAIL;
  } else {
    for (const TW_UINT16 cap : {CAP_FEEDERENABLED, CAP_AUTOMATICSENSEMEDIUM}) {
      // Only an exception in the source fails INITIALIZE; a refusal of either capability is
      // ignored.
      if (session->SetCap(cap, TWTY_BOOL, TWON_ONEVALUE, false, TWValue::Int(TRUE)) == kTwainBummer) {
        session->CloseDS();
        session->CloseDSM();
        status = QLHARDWARE_STATUS_FAIL;
        break;
      }
    }
  }
  if (status != QLHARDWARE_STATUS_OK) {
    UnregisterSession(m_nInstance);
    m_nInstance = 0;
    return status;
  }
  // The raw pointer is taken before ownership moves into the registry.
  m_pSession = session.get();
  RegisterSession(m_nInstance, std::move(session));
  return QLHARDWARE_STATUS_OK;
}

_QLSTATUS CTWAINwrap::Uninitialize(_QLSCANINFO*) {
  // Job flags are cleared even when no session is open.
  m_bJobActive = false;
  m_bJobEnded = false;
  m_bMorePending = false;
  if (CTWAINSession* session = Session()) {
    bool more = false;
    // Teardown runs in reverse of opening; the more-pending answer is not used.
    session->EndXfer(more);
    session->ResetXfers();
    session->DisableDS();
    session->CloseDS();
    session->CloseDSM();
    UnregisterSession(m_nInstance);
    m_pSession = nullptr;
  }
  return QLHARDWARE_STATUS_OK;
}

_QLSTATUS CTWAINwrap::GetADFStatus() {
  CTWAINSession* session = Session();
  if (!session) return QLHARDWARE_STATUS_FAIL;
  // During a job the pending flag decides; after Cancel the feeder reads as empty until the ended
  // flag is cleared.
  if (m_bJobActive) return m_bMorePending ? QLHARDWARE_STATUS_ADF_PAGE : QLHARDWARE_STATUS_ADF_EMPTY;
  if (m_bJobEnded) return QLHARDWARE_STATUS_ADF_EMPTY;
  TW_UINT16 item_type = 0;
  TWValue value;
  TW_UINT32 result = session->GetCapCurrent(CAP_FEEDERENABLED, item_type, value);
  if (result == kTwainBummer) return MapResult(result);
  // A disabled or unreadable feeder setting counts as a page present; only an exception is mapped
  // as a failure.
  if (result != 0 || item_type != TWTY_BOOL || value.Raw() == 0) return QLHARDWARE_STATUS_ADF_PAGE;
  result = session->GetCapCurrent(CAP_FEEDERLOADED, item_type, value);
  if (result == kTwainBummer) return MapResult(result);
  // Only a readable FALSE for the loaded state reports an empty feeder.
  if (result == 0 && item_type == TWTY_BOOL && value.Raw() == 0) return QLHARDWARE_STATUS_ADF_EMPTY;
  return QLHARDWARE_STATUS_ADF_PAGE;
}

_QLSTATUS CTWAINwrap::Cancel() {
  if (CTWAINSession* session = Session()) {
    bool more = false;
    session->EndXfer(more);
    session->ResetXfers();
    session->DisableDS();
    m_bJobActive = false;
    m_bMorePending = false;
    // Manager and source stay open; transfers end and the source is disabled.
    m_bJobEnded = true;
  }
  return QLHARDWARE_STATUS_OK;
}

bool CTWAINwrap::BuildToneTable(int, const _QLSCANINFO* record, void* table, int length) {
  if (!record) return false;
  // The channel argument is ignored, so every channel gets the same curve from the record's
  // intensity and contrast.
  return BuildToneCurve(record->Intensity, record->Contrast, table, length);
}

CTWAINwrapOver::CTWAINwrapOver() : CLogClientSet(kTwainWrapFeature) {}

bool CTWAINwrapOver::BuildToneTable(int, const _QLSCANINFO*, void* table, int length) {
  // The record is ignored; a buffer under 256 bytes fails without being written.
  if (length < 256) return false;
  std::copy(std::begin(kMK900ToneTable), std::end(kMK900ToneTable), static_cast<BYTE*>(table));
  return true;
}
