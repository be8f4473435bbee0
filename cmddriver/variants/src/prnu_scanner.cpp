#include "cmddriver/variants/prnu_scanner.h"

#include "cmddriver/driver_state.h"

CPRNUScanner::CPRNUScanner() {
  gMinResolution = 50;
  gLampWarmUpSeconds = 1;
}
