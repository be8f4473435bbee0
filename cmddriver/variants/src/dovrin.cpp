#include "cmddriver/variants/dovrin.h"

#include "cmddriver/driver_state.h"

CDovrin::CDovrin() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 1;
}
