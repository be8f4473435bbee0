// TwainSourceStandIn: installs the TWAIN data source stand-in
// (libmk900-twain-ds.so) in the current test root, as an installer would,
// writes its settings and reads its trace (tools/mk900-twain-ds/twain_ds_ids.h
// describes both).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/twain_protocol.h"
#include "platform/types.h"

namespace twaintest {

// One line of the trace.
struct TraceLine {
  std::string unit;
  std::string kind;  // "call" or "callback"
  TW_UINT32 dg = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  std::string detail;
  std::string reply;

  bool Is(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message) const {
    return dg == group && dat == argument && msg == message;
  }
};

// A capability set the source received: "<CONTAINER> <ITEM TYPE> <values>"
// and its reply.
struct CapabilitySet {
  TW_UINT16 cap = 0;
  std::string value;
  std::string reply;
};

class TwainSourceStandIn {
 public:
  // Copies the stand-in to the root's TWAIN folder as
  // twain_64/<unit>/libmk900-twain-ds.so and resets it. Throws
  // std::runtime_error naming what failed.
  static TwainSourceStandIn install(const std::string& unit = "Halvorn");

  // Back to the settings of a fresh install with the pattern backend and
  // the trace on, and an empty trace.
  void reset() const;

  const std::filesystem::path& path() const { return path_; }
  std::u16string wide_path() const;

  void set(std::string_view name, DWORD value) const;
  void set(std::string_view name, std::string_view value) const;
  // Refuse\<cap> = `spec` ("set FAILURE 13"), Defaults\<cap> = `spec`
  // ("FIX32 200").
  void refuse(TW_UINT16 cap, std::string_view spec) const;
  void set_default(TW_UINT16 cap, std::string_view spec) const;

  std::vector<TraceLine> trace() const;
  // The lines of one triplet.
  std::vector<TraceLine> lines(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) const;
  std::vector<CapabilitySet> capability_sets() const;
  void clear_trace() const;

 private:
  explicit TwainSourceStandIn(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace twaintest
