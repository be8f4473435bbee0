// The MK900's device object: the model's constants over the engine family's
// object. The only device object the library creates.
#pragma once

#include "lld/corvex_oem_lld.h"

namespace lld {

inline constexpr char16_t kSemaphorePrefix[] = u"Global\\MK900LLD_";

class CScannerLLD : public CQRMCorvexOEMLLD {
 public:
  explicit CScannerLLD(std::u16string device_path);

 protected:
  // A job takes 10 background lines when the process's previous job took
  // 20, else 20; the count is shared, unlocked, by every device object of
  // the process, so jobs alternate 10, 20, 10, ... A read refused before
  // its job starts changes nothing.
  void StartingJob() override;
};

}  // namespace lld
