// Scanner classes and enumerators of the model-family variants as far as the
// core's factory and device list use them. Each constructor sets the
// driver-wide minimum resolution and lamp warm-up value of its family.
#pragma once

#include "cmddriver/device_record.h"
#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

class CIoObject;

// Family 1, the engine maker's own model.
class CBrantel : public CR2 {
 public:
  CBrantel();
};

// Family 1, the one OEM model: the CR2 object with the CKelsor operations.
class CKelsor : public CR2 {};

// Family 2.
class CPRNUScanner : public CScanner {
 public:
  CPRNUScanner();
};

// Family 5.
class CD2 : public CScanner {
 public:
  CD2();
};

// Family 4.
class CPyxar : public CScanner {
 public:
  CPyxar();

 protected:
  DWORD m_PyxarState[3] = {};
};

// Family 3.
class CDovrin : public CScanner {
 public:
  CDovrin();

 protected:
  BYTE m_DovrinBlock[32] = {};
  WORD m_DovrinWord = 0;
  BYTE m_DovrinTable[70] = {};
};

// Family-3 USB transport: enumerator and device initialisation.
class CUSB_Dovrin {
 public:
  // Records of family-3 devices (LinkType 1); count 0 and null when none.
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  // The family's transport for the selected record, or null.
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
};

// Family-4 USB transport: enumerator and device initialisation.
class CUSB_Pyxar {
 public:
  static BOOL GetDeviceList(DevInfoEx** records, DWORD* count);
  static CIoObject* InitializeDevice(const DevInfoEx* selected);
};
