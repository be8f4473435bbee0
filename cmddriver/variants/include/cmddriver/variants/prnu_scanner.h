// CPRNUScanner: the scanner class of device family 2.
#pragma once

#include "cmddriver/scanner.h"

class CPRNUScanner : public CScanner {
 public:
  CPRNUScanner();
};
