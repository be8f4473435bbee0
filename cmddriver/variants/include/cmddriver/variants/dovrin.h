// CDovrin: the scanner class of device family 3.
#pragma once

#include "cmddriver/scanner.h"
#include "platform/types.h"

class CDovrin : public CScanner {
 public:
  CDovrin();

 protected:
  BYTE m_DovrinBlock[32] = {};
  WORD m_DovrinWord = 0;
  BYTE m_DovrinTable[70] = {};
};
