#include "lamp_wait.h"

#include <thread>

#include "result_text.h"

namespace scantool {
namespace {

// Between two asks.
constexpr auto kLampPoll = std::chrono::milliseconds(250);
// How often a stop request is looked at while waiting: it is a flag a
// signal handler sets.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

}  // namespace

bool lamp_warming(const std::u16string& document) { return last_result_code(document) == kLampWarmingUp; }

LampWait::LampWait(const std::atomic<bool>& cancel, std::FILE* progress)
    : cancel_(cancel), progress_(progress), until_(std::chrono::steady_clock::now() + kLampWait) {}

bool LampWait::again() {
  if (cancel_.load() || std::chrono::steady_clock::now() >= until_) return false;
  if (!told_ && progress_ != nullptr) {
    std::fprintf(progress_, "mk900-scan: waiting for the scanner lamp to warm up\n");
    told_ = true;
  }
  const auto until = std::min(until_, std::chrono::steady_clock::now() + kLampPoll);
  while (!cancel_.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStopPoll);
  return !cancel_.load();
}

}  // namespace scantool
