// CPyxar: the scanner class of device family 4.
#pragma once

#include "cmddriver/scanner.h"
#include "platform/types.h"

class CPyxar : public CScanner {
 public:
  CPyxar();

 protected:
  DWORD m_PyxarState[3] = {};
};
