#include "cmddriver/variants/pyxar.h"

#include "cmddriver/driver_state.h"

CPyxar::CPyxar() {
  gMinResolution = 50;
  gLampWarmUpSeconds = 1;
}
