// CPRNUScanner: the scanner class of device family 2. Its PRNU statistics
// (per-colour extremes of the averaged raw calibration line and their pixel
// positions) come from the raw calibration data the device already holds,
// with a wider margin at both ends of the line.
#pragma once

#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

class CPRNUScanner : public CScanner {
 public:
  CPRNUScanner();

  BOOL Get_Raw_Data_Info(RawInfo* info) override;
};
