/*
 * Traces one function call. The constructor logs an "Entered." line when the feature flag word has
 * the info bit, and the destructor logs any registered output parameters followed by an "Exited"
 * line. Output parameters and return values are kept as addresses and read only at destruction, so
 * what they point to must still be alive when the trace object is destroyed. Every line goes
 * through Deliver, which leases the log object from a holder that still publishes it, so nothing
 * reaches an object after it has been withdrawn. Data lines are gated by the data flag, separately
 * from entry and exit lines.
 */
#include "common/func_trace.h"

#include <cstring>

#include "platform/wide_string.h"

namespace {

// A null word counts as "off"; the relaxed load is enough because the flag only filters lines.
bool has_info_bit(const FeatureFlagWord* word) {
  return word != nullptr && (word->load(std::memory_order_relaxed) & LogEntryInfo) != 0;
}

const std::u16string& name_or_empty(const std::u16string* name) {
  static const std::u16string empty;
  return name != nullptr ? *name : empty;
}

// memcpy reads the value whatever the alignment of the address it was given.
template <typename T>
T read_value(const void* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

}  // namespace

// The name and flag pointers are stored rather than copied, so they must outlive the trace object.
CFuncTrace::CFuncTrace(const char16_t* function_name, CLogInterface* log_object, const std::u16string* feature_name,
                       const FeatureFlagWord* feature_flag, const std::u16string* data_feature_name,
                       const FeatureFlagWord* data_flag)
    : log_object_(log_object),
      feature_name_(feature_name),
      data_feature_name_(data_feature_name),
      feature_flag_(feature_flag),
      function_name_(platform::wide_view(function_name)),
      data_flag_(data_flag) {
  if (has_info_bit(feature_flag_)) Deliver(LogEntryInfo, name_or_empty(feature_name_), function_name_ + u" Entered.");
}

// Output parameters are logged first, so they appear before the exit line.
CFuncTrace::~CFuncTrace() {
  LogOutputParams();
  LogExit();
}

void CFuncTrace::Deliver(DWORD level, const std::u16string& feature, const std::u16string& text) const {
  // The log object may have been withdrawn while the traced function ran:
  // deliver only while a holder still publishes it.
  CLogLease lease = LeaseLogObject(log_object_);
  if (!lease) return;
  lease->Log(level, CurrentLogProcessId(), CurrentLogThreadId(), GetTimestamp(), feature, text);
}

// Each setter stores the address of the return value, not the value, so ExitSuffix reads whatever
// it holds at exit; a non-null format also logs a data message at once.
#define FUNC_TRACE_SETTER(method, type, slot)                         \
  void CFuncTrace::method(type result, const char16_t* format, ...) { \
    slot = result;                                                    \
    if (format == nullptr) return;                                    \
    va_list args;                                                     \
    va_start(args, format);                                           \
    LogMessageV(format, args);                                        \
    va_end(args);                                                     \
  }
FUNC_TRACE_SETTER(SetReturnHRESULT, const HRESULT*, hresult_slot_)
FUNC_TRACE_SETTER(SetReturnBool, const bool*, bool_slot_)
FUNC_TRACE_SETTER(SetReturnInt, const int*, int_slot_)
FUNC_TRACE_SETTER(SetReturnString, const std::u16string*, string_slot_)
FUNC_TRACE_SETTER(SetReturnPointer, const void*, pointer_slot_)
FUNC_TRACE_SETTER(SetReturnDWORD, const DWORD*, dword_slot_)
FUNC_TRACE_SETTER(SetReturnWORD, const WORD*, word_slot_)
FUNC_TRACE_SETTER(SetReturnFloat, const float*, float_slot_)
#undef FUNC_TRACE_SETTER

void CFuncTrace::LogMessage(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(format, args);
  va_end(args);
}

void CFuncTrace::LogMessageV(const char16_t* format, va_list args) {
  // Skipped when the data flag lacks the info bit, so formatting costs nothing while data logging
  // is off.
  if (!has_info_bit(data_flag_) || format == nullptr) return;
  Deliver(LogEntryInfo, name_or_empty(data_feature_name_), function_name_ + u": " + FormatStringV(format, args));
}

// The arguments repeat as format, value address, type code and end at a null format or a null
// address. For example (u"a=%d", &a, ParamInt32, u"b=%s", &b, ParamWString, nullptr) stores keys 0
// and 1. Each call numbers from 0 again, overwriting earlier entries.
void CFuncTrace::AddOutputParams(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  for (int key = 0; format != nullptr; ++key) {
    const void* value = va_arg(args, const void*);
    if (value == nullptr) break;
    const int type = va_arg(args, int);
    output_params_[key] = OutputParam{format, type, value};
    format = va_arg(args, const char16_t*);
  }
  va_end(args);
}

// The type code decides how many bytes are read from the address; values narrower than int are
// widened so they pass through varargs correctly.
std::u16string CFuncTrace::FormatOutputParam(const OutputParam& param) const {
  const char16_t* f = param.format;
  const void* v = param.value;
  switch (param.type) {
    case ParamUInt8:
    case ParamByte: return FormatString(log_object_, f, static_cast<unsigned>(read_value<uint8_t>(v)));
    case ParamInt8: return FormatString(log_object_, f, static_cast<int>(read_value<int8_t>(v)));
    case ParamUInt16: return FormatString(log_object_, f, static_cast<unsigned>(read_value<uint16_t>(v)));
    case ParamInt32: return FormatString(log_object_, f, read_value<int32_t>(v));
    case ParamInt16: return FormatString(log_object_, f, static_cast<int>(read_value<int16_t>(v)));
    case ParamDWORD: return FormatString(log_object_, f, read_value<uint32_t>(v));
    case ParamFloat: return FormatString(log_object_, f, static_cast<double>(read_value<float>(v)));
    case ParamDouble: return FormatString(log_object_, f, read_value<double>(v));
    case ParamInt64: return FormatString(log_object_, f, read_value<int64_t>(v));
    case ParamUInt64:
    case ParamPointer: return FormatString(log_object_, f, read_value<uint64_t>(v));
    // ParamWString expects the address of a std::u16string, not of a character array.
    case ParamWString: return FormatString(log_object_, f, static_cast<const std::u16string*>(v)->c_str());
    default: return u"[Unknown Param Type]";
  }
}

void CFuncTrace::LogOutputParams() {
  if (!has_info_bit(data_flag_) || output_params_.empty()) return;
  const std::u16string& data_feature = name_or_empty(data_feature_name_);
  std::u16string text;
  try {
    text = function_name_ + u": ";
    // Keys run from 0 to size minus 1, and any key missing from the map is skipped.
    for (int key = 0; key < static_cast<int>(output_params_.size()); ++key) {
      const auto it = output_params_.find(key);
      if (it == output_params_.end()) continue;
      // A separator goes before every entry but the first, giving "f: a=1, b=x".
      if (key > 0) text += u", ";
      text += FormatOutputParam(it->second);
    }
    Deliver(LogEntryInfo, data_feature, text);
  } catch (...) {
    try {
      Deliver(LogEntryError, data_feature, text + u" Exception Caught.");
    } catch (...) {
      try {
        Deliver(LogEntryError, name_or_empty(feature_name_),
                u"Unhandled exception while trying to log output paramters");
      } catch (...) {
      }
    }
  }
}

std::u16string CFuncTrace::ExitSuffix() const {
  // The first non-null slot in this order decides the suffix; an HRESULT of 5 gives ":
  // (0x00000005)".
  if (hresult_slot_ != nullptr) return FormatString(log_object_, u": (0x%08X)", static_cast<uint32_t>(*hresult_slot_));
  if (bool_slot_ != nullptr) return FormatString(log_object_, u": (%s)", *bool_slot_ ? u"TRUE" : u"FALSE");
  if (int_slot_ != nullptr) return FormatString(log_object_, u": (%d)", *int_slot_);
  if (string_slot_ != nullptr) return FormatString(log_object_, u": (%s)", string_slot_->c_str());
  if (pointer_slot_ != nullptr) {
    // Only the low 32 bits are shown, as the exit-line format has it.
    return FormatString(log_object_, u": (0x%8X)", static_cast<uint32_t>(read_value<uint64_t>(pointer_slot_)));
  }
  if (dword_slot_ != nullptr) return FormatString(log_object_, u": (0x%8X)", *dword_slot_);
  if (word_slot_ != nullptr) return FormatString(log_object_, u": (0x%4X)", static_cast<unsigned>(*word_slot_));
  if (float_slot_ != nullptr) return FormatString(log_object_, u": (%f)", static_cast<double>(*float_slot_));
  // With no return slot set, the line ends as "Exited.".
  return u".";
}

void CFuncTrace::LogExit() {
  const std::u16string& feature = name_or_empty(feature_name_);
  std::u16string text;
  try {
    text = function_name_ + u" Exited";
    // A failure while formatting the suffix is logged on its own, and the exit line is still sent
    // without the suffix.
    try {
      text += ExitSuffix();
    } catch (...) {
      Deliver(LogEntryError, feature, u"Unhandled exception while trying to log return code");
    }
    Deliver(LogEntryInfo, feature, text);
  } catch (...) {
  }
}
