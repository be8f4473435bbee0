// CQL4QRMHAL: the command adapter behind the launcher's hardware class. It
// holds the model's description and the chosen unit, finds and names the
// attached units of the model among the still-image devices, copies the
// launcher's profiles for numbered units, and turns the launcher's scan
// commands into steps of the TWAIN scan engine (twain_wrap.h), created by
// the first INITIALIZE.
//
// Units are told apart by their friendly name, read from the instance key
// of the device's driver ("<class key>\NNNN"); the unit's TWAIN data source
// is named there too (TWAIN_DS_PATH). A key still being written is read
// again after a pause: up to 6 attempts, the last also pausing, for the
// unit's values; up to 7 reads of a name while listing units.
//
// All calls come on the launcher's thread (an apartment-threaded class):
// nothing here locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_client.h"
#include "launcher/hardware_interface.h"
#include "launcher/twain_wrap.h"
#include "platform/bstr.h"
#include "platform/registry.h"

inline constexpr char16_t kQL4QRMHALFeature[] = u"QL4QRMHAL Interface";

class CQL4QRMHAL : public virtual CLogClientSet {
 public:
  // The pause between reads of a unit's class key, in milliseconds.
  using Pause = std::function<void(DWORD)>;
  static constexpr DWORD kRetryPauseMs = 500;

  CQL4QRMHAL();
  // Deletes the engine, which ends a session still open.
  ~CQL4QRMHAL() override;
  CQL4QRMHAL(const CQL4QRMHAL&) = delete;
  CQL4QRMHAL& operator=(const CQL4QRMHAL&) = delete;

  // Walks the still-image devices for a started unit of the model whose
  // friendly name is the current one: Status 1 (when given) and the unit's
  // data source path and class ids are read. S_OK whether or not one was
  // found.
  HRESULT IsInstalled(LONG* status);
  // Runs a command that needs no image data; its launcher status comes
  // back in `status` and becomes the last status. E_POINTER for a null
  // `status`, else S_OK. With a null record, the commands that read or
  // write it do nothing and report 0.
  HRESULT ScanCommand(_QLSCANCOMMAND cmd, _QLSCANINFO* record, _QLSTATUS* status);
  // CONFIG (its status in `written`; E_FAIL for an error other than
  // LAMPWARMUP), START and SCAN (bytes into `buffer`, their count in
  // `written`; an error is the HRESULT) and FINISH (an error is the
  // HRESULT, DOCSKEW when the job's START or SCAN ended in it). Other
  // commands do nothing. E_POINTER, with nothing run, for a null `written`
  // or record, or a null buffer for START and SCAN.
  HRESULT Scan(_QLSCANCOMMAND cmd, _QLSCANINFO* record, LONG size, BYTE* buffer, LONG* written);

  // Replaces the pause between reads of a class key (tests count them).
  void SetRetryPause(Pause pause) { m_pause = std::move(pause); }

  // The scan steps, each forwarded to the engine. Without an engine (no
  // INITIALIZE yet) Uninitialize and Cancel answer OK, the others FAIL and
  // Read 0 bytes.
  // Creates a CTWAINwrap when there is no engine, then opens the unit's
  // data source.
  virtual _QLSTATUS Initialize(_QLSCANINFO* record);
  virtual _QLSTATUS Uninitialize(_QLSCANINFO* record);
  virtual _QLSTATUS GetADFStatus();
  // Computes the record's geometry from its window and data type first.
  virtual _QLSTATUS Config(_QLSCANINFO* record);
  virtual _QLSTATUS Start(_QLSCANINFO* record);
  // After an image ended together with its last bytes, one more read
  // delivers 0 bytes with status OK: the launcher's sign of the end.
  virtual LONG Read(_QLSCANINFO* record, BYTE* buffer, LONG size, _QLSTATUS& status);
  virtual _QLSTATUS Finish(_QLSCANINFO* record);
  virtual _QLSTATUS Cancel();
  // "DUPLEX" switches duplex on (a non-zero `Duplex` stays), "SIMPLEX" off;
  // compared byte for byte. Other names, and none, change nothing. OK.
  virtual _QLSTATUS CustomizeEvent(const char* name, _QLSCANINFO* record);

 protected:
  enum class ClassKeyMode { friendly_name, values };

  // One attempt at the values of `mode` from the class key at `key_path`
  // (below HKLM): FriendlyName into `name`, or TWAIN_DS_PATH, INPROC_CLSID
  // and HAL_CLSID into the unit's fields, each kept when read. True when
  // every value of the mode was read.
  bool ReadClassKeyValues(const std::string& key_path, ClassKeyMode mode, std::u16string* name);
  // Lists every attached unit of the model in the friendly name, and copies
  // the base profile for numbered units that have none.
  void PutListInFriendlyName();
  // The base name for 0, else "<base> #<number>"; then IsInstalled.
  void SetFriendlyNumber(LONG number);

  LONG m_lLastStatus = QLHARDWARE_STATUS_OK;
  LONG m_lFriendlyNumber = 0;
  std::u16string m_strFriendlyBase;
  platform::Bstr m_bstrFriendlyName;
  platform::Bstr m_bstrImageCaps;
  platform::Bstr m_bstrLastError;
  std::u16string m_strHardwareId;
  std::u16string m_strTwainDsPath;
  std::u16string m_strInprocClsid;
  std::u16string m_strHalClsid;
  _QLSCANINFO m_Defaults{};
  LONG m_lMinWidth = 350;
  LONG m_lMinHeight = 250;
  bool m_bEndPending = false;
  _QLSTATUS m_lScanStatus = QLHARDWARE_STATUS_OK;
  std::unique_ptr<CTWAINwrap> m_pTwain;

 private:
  // Up to 6 attempts of `attempt`, pausing after each failed one.
  template <class Attempt>
  bool Retry(Attempt attempt);
  // Whether the device's first hardware id holds the model's, compared in
  // lower case.
  bool IsModel(const std::vector<std::string>& hardware_ids) const;
  // Copies the base profile to the numbered unit `name`'s, unless it
  // exists, the unit is marked uninstalled or the name would leave the
  // profiles folder.
  void CopyProfile(const platform::RegKey& unit_key, const std::u16string& name) const;

  Pause m_pause;
};
