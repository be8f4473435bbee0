// Reads back what one loaded copy of the recording emitter received, for the
// tests that run the diagnostics sink with it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "emit_recorder.h"
#include "platform/module.h"

class EmitRecorderReader {
 public:
  explicit EmitRecorderReader(const std::filesystem::path& file)
      : module_(platform::Module::load(file.parent_path(), file.filename().string())) {}

  // Each line as "company|level|source|message".
  std::vector<std::u16string> lines() const {
    std::vector<std::u16string> out;
    const size_t count = module_.function<decltype(EmitRecorderCount)>("EmitRecorderCount")();
    auto* line = module_.function<decltype(EmitRecorderLine)>("EmitRecorderLine");
    for (size_t i = 0; i < count; ++i) {
      std::u16string text(line(i, nullptr, 0), u'\0');
      line(i, text.data(), text.size() + 1);
      out.push_back(text);
    }
    return out;
  }
  size_t malformed() const { return module_.function<decltype(EmitRecorderMalformed)>("EmitRecorderMalformed")(); }

 private:
  platform::Module module_;
};
