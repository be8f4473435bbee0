// TWValue: the session's number type for capability values, an integer or
// a 16.16 fixed-point number (the value times 65536) in 64 bits, with exact
// integer arithmetic; and the conversions of lengths and resolutions
// between inches and the TWAIN unit a source works in.
#pragma once

#include <cstdint>

#include "launcher/twain_protocol.h"

class TWValue {
 public:
  constexpr TWValue() = default;
  static constexpr TWValue Int(int64_t value) { return TWValue(value, false); }
  // A fixed value from its raw form (the value times 65536).
  static constexpr TWValue Fixed(int64_t raw) { return TWValue(raw, true); }

  static TWValue FromFix32(TW_FIX32 value);
  // Fixed: Whole and Frac from bits 16-31 and 0-15; integer: Whole from the
  // low 16 bits, Frac 0.
  TW_FIX32 ToFix32() const;
  // Fixed: rounded to the nearest integer, halves up; integer: the value.
  int64_t ToInt() const;

  // The raw 64-bit value and whether it is fixed.
  int64_t Raw() const { return m_llValue; }
  bool IsFixed() const { return m_bFix; }

  // Compares the raw values; both operands are in the same form.
  static bool Greater(const TWValue& a, const TWValue& b);
  // When one operand alone is fixed the other is scaled first; the result
  // is fixed when either is.
  static TWValue Add(const TWValue& a, const TWValue& b);
  static TWValue Sub(const TWValue& a, const TWValue& b);
  static TWValue Mul(const TWValue& a, const TWValue& b);
  // a ÷ b as a fixed value, truncated toward zero; 0 for b = 0.
  static TWValue Div(const TWValue& a, const TWValue& b);
  // a (made fixed) divided by the integer n, fixed; 0 for n = 0.
  static TWValue DivInt(const TWValue& a, int64_t n);

  friend bool operator==(const TWValue&, const TWValue&) = default;

 private:
  constexpr TWValue(int64_t value, bool fixed) : m_llValue(value), m_bFix(fixed) {}

  int64_t m_llValue = 0;
  bool m_bFix = false;
};

// A length or resolution in `unit` (an ICAP_UNITS value) converted to inches
// (FromUnits: divided by the units per inch) or from inches (ToUnits).
// TWUN_PIXELS, and units the session does not know, give the integer 0.
TWValue FromUnits(const TWValue& value, TW_UINT16 unit);
TWValue ToUnits(const TWValue& value, TW_UINT16 unit);

// Capabilities whose FIX32 values are lengths (kept in inches by the
// session) or resolutions (kept per inch).
bool IsLengthCapability(TW_UINT16 cap);
bool IsResolutionCapability(TW_UINT16 cap);
