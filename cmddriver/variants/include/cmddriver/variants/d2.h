// CD2: the scanner class of device family 5.
#pragma once

#include "cmddriver/scanner.h"

class CD2 : public CScanner {
 public:
  CD2();
};
