// CBrantel: the family-1 scanner class of the engine maker's own model.
#pragma once

#include "cmddriver/scanner.h"

class CBrantel : public CR2 {};
