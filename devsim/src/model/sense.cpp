/*
 * Builds fixed-format sense data.
 */
#include "sense.h"

#include "wire.h"

namespace devsim {

SenseData make_sense(BYTE key, BYTE asc, BYTE ascq, std::optional<uint32_t> information) {
  SenseData s{};
  // 0xF0 is 0x70 with the valid bit set, marking bytes 3-6 as meaningful.
  s[0] = information ? 0xF0 : 0x70;
  s[2] = key & 0x0F;
  if (information) wire::put_be32(&s[3], *information);
  // 8 + 24 bytes fill the 32-byte array.
  s[7] = 24;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

}  // namespace devsim
