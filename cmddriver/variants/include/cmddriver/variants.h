// The scanner classes and transports of the model-family variants, one header
// each. Each scanner class's constructor sets the driver-wide minimum
// resolution and lamp warm-up value of its family.
#pragma once

#include "cmddriver/variants/brantel.h"
#include "cmddriver/variants/d2.h"
#include "cmddriver/variants/dovrin.h"
#include "cmddriver/variants/kelsor.h"
#include "cmddriver/variants/prnu_scanner.h"
#include "cmddriver/variants/pyxar.h"
#include "cmddriver/variants/usb_dovrin.h"
#include "cmddriver/variants/usb_pyxar.h"
