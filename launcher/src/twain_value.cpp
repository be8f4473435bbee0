/*
 * Holds a number either as a plain integer or in 16.16 fixed point (raw value times 65536), with a
 * flag telling which, and does arithmetic and FIX32 conversion on it; conversions to and from
 * inches are built from Mul and DivInt.
 */
#include "launcher/twain_value.h"

namespace {

constexpr int64_t kOne = 65536;

// The raw value in the fixed form.
int64_t AsFixed(const TWValue& value) { return value.IsFixed() ? value.Raw() : value.Raw() * kOne; }

}  // namespace

// Whole carries the sign: Whole -1 with Frac 0x8000 gives -65536 + 32768, that is -0.5.
TWValue TWValue::FromFix32(TW_FIX32 value) { return Fixed(int64_t{value.Whole} * kOne + value.Frac); }

TW_FIX32 TWValue::ToFix32() const {
  // An integer keeps only its low 16 bits as Whole, with a zero fraction.
  if (!m_bFix) return TW_FIX32{static_cast<TW_INT16>(m_llValue & 0xFFFF), 0};
  return TW_FIX32{static_cast<TW_INT16>((m_llValue >> 16) & 0xFFFF), static_cast<TW_UINT16>(m_llValue & 0xFFFF)};
}

// Fixed values round to nearest with halves upward: 1.5 (0x18000) becomes 2.
int64_t TWValue::ToInt() const { return m_bFix ? (m_llValue + 0x8000) >> 16 : m_llValue; }

// Compares raw stored values only; the form flag is not consulted.
bool TWValue::Greater(const TWValue& a, const TWValue& b) { return a.m_llValue > b.m_llValue; }

TWValue TWValue::Add(const TWValue& a, const TWValue& b) {
  // Same-form operands combine raw values; mixed ones are lifted to fixed first, so Int(1) plus
  // fixed 0.5 gives 98304.
  if (a.m_bFix == b.m_bFix) return TWValue(a.m_llValue + b.m_llValue, a.m_bFix);
  return Fixed(AsFixed(a) + AsFixed(b));
}

TWValue TWValue::Sub(const TWValue& a, const TWValue& b) {
  if (a.m_bFix == b.m_bFix) return TWValue(a.m_llValue - b.m_llValue, a.m_bFix);
  return Fixed(AsFixed(a) - AsFixed(b));
}

TWValue TWValue::Mul(const TWValue& a, const TWValue& b) {
  const int64_t product = a.m_llValue * b.m_llValue;
  // Two fixed factors give 32 fraction bits, so 16 are shifted off; one fixed factor already
  // leaves 16.
  if (a.m_bFix && b.m_bFix) return Fixed(product >> 16);
  return TWValue(product, a.m_bFix || b.m_bFix);
}

TWValue TWValue::Div(const TWValue& a, const TWValue& b) {
  if (b.m_llValue == 0) return Fixed(0);
  // a's real value times 65536, over b's real value: scale the dividend by
  // the fraction bits the quotient must carry and those the divisor has.
  __int128 dividend = a.m_llValue;
  dividend *= a.m_bFix ? 1 : kOne;
  dividend *= b.m_bFix ? kOne : 1;
  // Example: Int(300) over Int(100) is 300 * 65536 / 100 = 196608, fixed 3.0; the 128-bit dividend
  // keeps the scaling from overflowing.
  return Fixed(static_cast<int64_t>(dividend / b.m_llValue));
}

TWValue TWValue::DivInt(const TWValue& a, int64_t n) {
  if (n == 0) return Fixed(0);
  return Fixed(AsFixed(a) / n);
}

// Converts into inches; an unknown unit gives integer zero. Example: 254 centimetres become 25400
// / 254 = 100 inches.
TWValue FromUnits(const TWValue& value, TW_UINT16 unit) {
  switch (unit) {
    case TWUN_INCHES: return value;
    case TWUN_CENTIMETERS: return TWValue::DivInt(TWValue::Mul(value, TWValue::Int(100)), 254);
    case TWUN_PICAS: return TWValue::DivInt(value, 6);
    case TWUN_POINTS: return TWValue::DivInt(value, 72);
    case TWUN_TWIPS: return TWValue::DivInt(value, 1440);
    case TWUN_MILLIMETERS: return TWValue::DivInt(TWValue::Mul(value, TWValue::Int(10)), 254);
    default: return TWValue::Int(0);
  }
}

TWValue ToUnits(const TWValue& value, TW_UINT16 unit) {
  switch (unit) {
    case TWUN_INCHES: return value;
    case TWUN_CENTIMETERS: return TWValue::DivInt(TWValue::Mul(value, TWValue::Int(254)), 100);
    case TWUN_PICAS: return TWValue::Mul(value, TWValue::Int(6));
    case TWUN_POINTS: return TWValue::Mul(value, TWValue::Int(72));
    case TWUN_TWIPS: return TWValue::Mul(value, TWValue::Int(1440));
    case TWUN_MILLIMETERS: return TWValue::DivInt(TWValue::Mul(value, TWValue::Int(254)), 10);
    default: return TWValue::Int(0);
  }
}

bool IsLengthCapability(TW_UINT16 cap) {
  return cap == ICAP_PHYSICALWIDTH || cap == ICAP_PHYSICALHEIGHT || cap == ICAP_MINIMUMWIDTH ||
         cap == ICAP_MINIMUMHEIGHT;
}

bool IsResolutionCapability(TW_UINT16 cap) {
  return cap == ICAP_XRESOLUTION || cap == ICAP_YRESOLUTION || cap == ICAP_XNATIVERESOLUTION ||
         cap == ICAP_YNATIVERESOLUTION;
}
