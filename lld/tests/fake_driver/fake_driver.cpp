// A command driver stand-in that exports the names the binding looks up,
// records its calls and answers as its configuration says (fake_driver.h).
#include "fake_driver.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "cmddriver/mk900_api.h"

MK900_API BOOL SetPowerSavingTime(WORD minutes);
MK900_API BOOL SendPowerOffTime(WORD minutes);

namespace {

// A file under $MK900_ROOT, or under the current directory when the variable is not set.
std::string root_file(const char* name) {
  const char* root = std::getenv("MK900_ROOT");
  return std::string(root != nullptr ? root : ".") + "/" + name;
}

// Read afresh at every call. Lines without "=" are skipped, a repeated key keeps its last value,
// everything after the first "=" is the value, and a missing file gives an empty map.
std::map<std::string, std::string> config() {
  std::map<std::string, std::string> values;
  std::ifstream in(root_file(fake_driver::kConfigFile));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Items are compared exactly, with nothing trimmed, so "fail=A, B" does not match the name "B".
bool listed(const std::string& list, const char* name) {
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == name) return true;
  }
  return false;
}

// strtoul with base 0 also accepts "0x" hex and leading-zero octal. A value that is not a number
// reads as 0.
DWORD number(const std::map<std::string, std::string>& values, const char* key, DWORD fallback) {
  const auto it = values.find(key);
  return it == values.end() ? fallback : static_cast<DWORD>(std::strtoul(it->second.c_str(), nullptr, 0));
}

// The block a test wrote into the root, when it has the record's size.
template <class Record>
bool read_block(const char* name, Record* record) {
  std::ifstream in(root_file(name), std::ios::binary);
  Record block{};
  if (!in.read(reinterpret_cast<char*>(&block), sizeof(block)) || in.peek() != std::char_traits<char>::eof()) {
    return false;
  }
  *record = block;
  return true;
}

// log_mutex keeps log lines from mixing, active_calls counts the calls in progress, and
// selected_name is the name the last SelectDevice call got.
std::mutex log_mutex;
std::atomic<int> active_calls{0};
std::string selected_name;

void log_line(const std::string& text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  // The stream is opened and closed for each line, so every line is in the file once log_line
  // returns.
  std::ofstream(root_file(fake_driver::kLogFile), std::ios::app) << text << '\n';
}

// One call of the C API: logged, timed as configured, answered as configured.
class Call {
 public:
  // The overlap check comes before the call's own line, so "OVERLAP" is logged just above it. Then
  // the configured delay runs. When the call is listed under throw, the count is lowered by hand,
  // because a destructor does not run for a constructor that throws.
  explicit Call(const char* name, const std::string& argument = {}) : name_(name), values_(config()) {
    if (active_calls.fetch_add(1) != 0) log_line(std::string("OVERLAP ") + name);
    log_line(argument.empty() ? name_ : name_ + " " + argument);
    std::this_thread::sleep_for(std::chrono::milliseconds(number(values_, "call_ms", 0)));
    if (listed(values_["throw"], name)) {
      active_calls.fetch_sub(1);
      throw std::runtime_error(name_);
    }
  }
  ~Call() { active_calls.fetch_sub(1); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // FALSE when the call's name is listed under fail, otherwise TRUE.
  BOOL result() { return listed(values_["fail"], name_.c_str()) ? FALSE : TRUE; }
  DWORD value(const char* key, DWORD fallback) const { return number(values_, key, fallback); }
  std::string text(const char* key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }

 private:
  std::string name_;
  std::map<std::string, std::string> values_;
};

// GCC constructor and destructor attributes log when the library is loaded and unloaded.
__attribute__((constructor)) void on_load() { log_line("loaded"); }
__attribute__((destructor)) void on_unload() { log_line("unloaded"); }

}  // namespace

// Required names.
BOOL SelectDevice(const char* name) {
  Call call("SelectDevice", name);
  // The name is kept even when this call is made to fail, and InitializeDriver compares against
  // it.
  selected_name = name;
  return call.result();
}
BOOL InitializeDriver() {
  Call call("InitializeDriver");
  const std::string accepted = call.text("accept");
  // An empty or missing accept key lets any selected name through.
  if (!accepted.empty() && accepted != selected_name) return FALSE;
  return call.result();
}
BOOL InitializeScanner() { return Call("InitializeScanner").result(); }
BOOL TerminateDriver() { return Call("TerminateDriver").result(); }
BOOL StartScan() { return Call("StartScan").result(); }
BOOL ReadScan(void*, BYTE* buffer, DWORD bytes) {
  Call call("ReadScan", std::to_string(bytes));
  std::memset(buffer, 0x5A, bytes);
  return call.result();
}
BOOL StopScan() { return Call("StopScan").result(); }
BOOL SetScanParameter(ScanParam* param) {
  // Only the BGline field of the parameters is logged.
  return Call("SetScanParameter", "BGline=" + std::to_string(param->BGline)).result();
}
BOOL SetGammaTable(BYTE*, BYTE channel, WORD size) {
  return Call("SetGammaTable", std::to_string(channel) + " " + std::to_string(size)).result();
}
BOOL GetScannerStatus(BYTE*, BYTE*, BYTE*, BYTE* status) {
  Call call("GetScannerStatus");
  *status = static_cast<BYTE>(call.value("status", 0));
  return call.result();
}
BOOL GetScannerAbilityEx(ScannerAbilityEx* ability) {
  Call call("GetScannerAbilityEx");
  // Without a valid inquiry file, the answer is a zeroed record with a vendor name, firmware
  // "1.00", 600 dpi, a flatbed length of 5100, two halftone patterns and pixel bounds of 8.
  if (!read_block(fake_driver::kInquiryFile, ability)) {
    std::memset(ability, 0, sizeof(*ability));
    std::memcpy(ability->VendorName, "FAKE", 4);
    std::memcpy(ability->FirmwareVersion, "1.00", 4);
    ability->FlatbedMaxLength = 5100;
    ability->OpticalRes = 600;
    ability->HalftoneNum = 2;
    ability->LineartPixelBound = ability->GrayPixelBound = ability->ColorPixelBound = 8;
    ability->HalftonePixelBound = ability->ErrorDiffusionPixelBound = 8;
  }
  return call.result();
}
BOOL SetPowerSaveTime(WORD minutes) { return Call("SetPowerSaveTime", std::to_string(minutes)).result(); }
BOOL InitialButton(ButtonStatus*) { return Call("InitialButton").result(); }
BOOL ResetPushButton() { return Call("ResetPushButton").result(); }
#ifndef FAKE_DRIVER_OMIT_REQUIRED
BOOL ReadPushButton(ButtonStatus* status) {
  Call call("ReadPushButton");
  status->Read.Event[0] = 1;
  return call.result();
}
#endif
BOOL ResetScanner() { return Call("ResetScanner").result(); }
BOOL ReadNVMData(NvmData* data) {
  Call call("ReadNVMData");
  // Without a valid NVM file, the answer is zeros except for a power-saving time of 15.
  if (!read_block(fake_driver::kNvmFile, data)) {
    std::memset(data, 0, sizeof(*data));
    data->PowerSavingTime = 15;
  }
  return call.result();
}
BOOL WriteNVMData(NvmData*) { return Call("WriteNVMData").result(); }

#ifndef FAKE_DRIVER_OMIT_OPTIONAL
BOOL SetNVRAMValue(void*, DWORD size, WORD tag) {
  return Call("SetNVRAMValue", std::to_string(size) + " " + std::to_string(tag)).result();
}
BOOL ReadScanEx(ReadScanExParam* param) {
  Call call("ReadScanEx", std::to_string(param->dwRequest));
  // empty takes precedence over short. For example, a request of 1000 bytes with short=1 and
  // bpl=100 delivers 500 bytes, counted as 5 lines.
  param->dwEffective = call.value("empty", 0) != 0   ? 0
                       : call.value("short", 0) != 0 ? param->dwRequest / 2
                                                     : param->dwRequest;
  std::memset(param->pBuffer, 0x5A, param->dwEffective);
  const DWORD bytes_per_line = call.value("bpl", 1);
  param->dwLine = param->dwEffective / bytes_per_line;
  return call.result();
}
BOOL GetADFStatus(BYTE* status) {
  Call call("GetADFStatus");
  *status = static_cast<BYTE>(call.value("adf", 1));
  return call.result();
}
BOOL GetBackgroundRaster(BYTE* buffer, DWORD length) {
  Call call("GetBackgroundRaster", std::to_string(length));
  std::memset(buffer, 0x33, length);
  return call.result();
}
BOOL DoCancel() { return Call("DoCancel").result(); }
BOOL TuneScanLength(WORD direction, WORD lines, BYTE portion) {
  return Call("TuneScanLength", std::to_string(direction) + " " + std::to_string(lines) + " " + std::to_string(portion))
      .result();
}
BOOL GetScannerStatusEx(void*, void*, void*, DWORD* status) {
  Call call("GetScannerStatusEx");
  *status = call.value("status", 0);
  return call.result();
}
BOOL LampOn() { return Call("LampOn").result(); }
BOOL LampOff() { return Call("LampOff").result(); }
BOOL SetPowerSavingTime(WORD minutes) { return Call("SetPowerSavingTime", std::to_string(minutes)).result(); }
BOOL SendPowerOffTime(WORD minutes) { return Call("SendPowerOffTime", std::to_string(minutes)).result(); }
#endif
