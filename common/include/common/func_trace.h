// Function trace: a heap scope object that logs "<fn> Entered." when made,
// input-parameter lines on request, and at its end one line of output
// parameters and the "<fn> Exited" line with the function's result.
//
// Usage in a traced function (traced variables are declared BEFORE the
// holder, so that they outlive the trace object also when an exception
// unwinds the function):
//
//   HRESULT hr = S_OK;
//   LONG status = 0;
//   CFuncTraceHolder trace;
//   if (((_getFeatureFlag() | _getDataFlag()) & LogEntryInfo) && GetLogObject()) {
//     trace.Reset(new CFuncTrace(u"CScanner::GetStatus", GetLogObject(), &GetFeatureName(),
//                                FeatureFlagAddress(), &GetDataFeatureName(), DataFlagAddress()));
//     if (_getDataFlag() & LogEntryInfo) trace->SetReturnHRESULT(&hr, u"LONG* lpStatus = 0x%p", &status);
//     trace->AddOutputParams(u"*lpStatus = %d", &status, ParamInt32, nullptr);
//   }
//   ...
//   trace.Reset();  // the exit lines, before the variables end
//   return hr;
#pragma once

#include <cstdarg>
#include <map>
#include <memory>
#include <string>

#include "common/log_interface.h"

// How an output parameter's value is read and handed to its format.
enum ParamTypeCode : int {
  ParamUInt8 = 0,     // as unsigned int
  ParamInt8 = 1,      // as int
  ParamByte = 2,      // as unsigned int
  ParamUInt16 = 3,    // as unsigned int
  ParamInt32 = 4,     // 32-bit
  ParamInt16 = 5,     // as int
  ParamDWORD = 6,     // 32-bit
  ParamFloat = 7,     // as double
  ParamDouble = 8,    // double
  ParamInt64 = 9,     // 64-bit
  ParamUInt64 = 10,   // 64-bit
  ParamWString = 11,  // std::u16string, for %s
  ParamPointer = 12,  // pointer-sized value, 64-bit
};

class CFuncTrace {
 public:
  // Logs "<function_name> Entered." when the feature flag word has bit 4.
  CFuncTrace(const char16_t* function_name, CLogInterface* log_object, const std::u16string* feature_name,
             const FeatureFlagWord* feature_flag, const std::u16string* data_feature_name,
             const FeatureFlagWord* data_flag);
  // Logs the output-parameter line and the exit line. Never throws.
  virtual ~CFuncTrace();
  CFuncTrace(const CFuncTrace&) = delete;
  CFuncTrace& operator=(const CFuncTrace&) = delete;

  // Register the variable whose final value the exit line shows; a non-null
  // format also writes an input-parameter line with the arguments.
  void SetReturnHRESULT(const HRESULT* result, const char16_t* format, ...);
  void SetReturnBool(const bool* result, const char16_t* format, ...);
  void SetReturnInt(const int* result, const char16_t* format, ...);
  void SetReturnString(const std::u16string* result, const char16_t* format, ...);
  // `result` is the address of a pointer-sized variable (a pointer or handle).
  void SetReturnPointer(const void* result, const char16_t* format, ...);
  void SetReturnDWORD(const DWORD* result, const char16_t* format, ...);
  void SetReturnWORD(const WORD* result, const char16_t* format, ...);
  void SetReturnFloat(const float* result, const char16_t* format, ...);

  // "<fn>: <text>" at level 4 under the data feature, when its flag has bit 4.
  void LogMessage(const char16_t* format, ...);
  void LogMessageV(const char16_t* format, va_list args);

  // (format, pointer, ParamTypeCode) triples, ended by a null format or
  // pointer. Each call starts again at key 0.
  void AddOutputParams(const char16_t* format, ...);

 private:
  struct OutputParam {
    const char16_t* format;
    int type;
    const void* value;
  };

  void Deliver(DWORD level, const std::u16string& feature, const std::u16string& text) const;
  std::u16string FormatOutputParam(const OutputParam& param) const;
  void LogOutputParams();
  void LogExit();
  std::u16string ExitSuffix() const;

  CLogInterface* log_object_;
  const std::u16string* feature_name_;
  const std::u16string* data_feature_name_;
  const FeatureFlagWord* feature_flag_;
  std::u16string function_name_;
  const FeatureFlagWord* data_flag_;
  const HRESULT* hresult_slot_ = nullptr;
  const bool* bool_slot_ = nullptr;
  const int* int_slot_ = nullptr;
  const std::u16string* string_slot_ = nullptr;
  const void* pointer_slot_ = nullptr;
  const DWORD* dword_slot_ = nullptr;
  const WORD* word_slot_ = nullptr;
  const float* float_slot_ = nullptr;
  std::map<int, OutputParam> output_params_;
};

// Owns one trace object on the traced function's stack and deletes it on
// every way out of the function.
class CFuncTraceHolder {
 public:
  CFuncTraceHolder() = default;
  explicit CFuncTraceHolder(CFuncTrace* trace) : trace_(trace) {}
  CFuncTraceHolder(const CFuncTraceHolder&) = delete;
  CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

  // Deletes the current trace (writing its exit lines) and owns `trace`.
  void Reset(CFuncTrace* trace = nullptr) { trace_.reset(trace); }
  CFuncTrace* get() const { return trace_.get(); }
  CFuncTrace* operator->() const { return trace_.get(); }
  explicit operator bool() const { return trace_ != nullptr; }

 private:
  std::unique_ptr<CFuncTrace> trace_;
};
