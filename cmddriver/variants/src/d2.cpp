#include "cmddriver/variants/d2.h"

#include "cmddriver/driver_state.h"

CD2::CD2() {
  gMinResolution = 75;
  gLampWarmUpSeconds = 8;
}
