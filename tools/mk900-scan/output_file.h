// Where the scanned image goes: the file that --output names.
//
// A regular file, or a name not yet taken, gets the image whole: it is
// written under no name in the file's folder and put in place only when
// complete (platform/file_replacement.h), so a failed, cancelled or killed
// scan leaves the folder as it was. A symbolic link is followed: the file it
// names is created or replaced the same way. A device, FIFO or other special
// file (a terminal, a pipe, /dev/stdout) is written directly, in order. A
// folder is refused. Every message names the file as the user gave it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_replacement.h"

namespace scantool {

class OutputFile {
 public:
  // Opens `given` for the image; null with `error` saying why.
  static std::unique_ptr<OutputFile> open(const std::filesystem::path& given, std::string& error);

  // Appends `size` bytes (buffered); false once a write failed.
  bool write(const void* data, size_t size);
  // Writes out what is buffered and puts a regular file in place.
  bool finish(std::string& error);
  // "cannot write <file>: <the system's reason>" for the last failure.
  const std::string& failure() const { return failure_; }

 private:
  OutputFile(std::filesystem::path given, platform::FileReplacement replacement, platform::File direct);
  platform::File& file();
  bool flush_buffer();
  void fail();

  std::filesystem::path given_;
  platform::FileReplacement replacement_;  // open for a regular file
  platform::File direct_;                  // open for a special file
  std::vector<std::byte> buffer_;
  std::string failure_;
};

}  // namespace scantool
