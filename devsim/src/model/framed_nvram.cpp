// The framed unit's NVRAM write (function 0x0050): the host sends the whole
// stream back; the unit keeps it (and its state file) only when its records
// walk cleanly to the end, as a device would refuse a torn stream.
#include "framed_state.h"

namespace devsim {

uint32_t FramedUnit::State::write_nvram(std::span<const BYTE> data, std::string& note) {
  std::vector<tags::Record> records = tags::parse(data);
  if (tags::layout(records).size() != data.size()) {
    note = "NVRAM stream does not walk to its end";
    return framed::kStreamRefused;
  }
  nvram = std::move(records);
  save_nvram();
  note = "NVRAM stream of " + std::to_string(data.size()) + " bytes";
  return 0;
}

}  // namespace devsim
