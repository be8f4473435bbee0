// CKelsor: the family-1 scanner class of the one OEM model.
#pragma once

#include "cmddriver/scanner.h"

class CKelsor : public CR2 {};
