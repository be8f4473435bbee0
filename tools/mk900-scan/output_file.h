// Where the scanned image goes: the file that --output names.
//
// A regular file, or a name not yet taken, gets the image whole: it is
// written under no name in the file's folder and put in place only when
// complete (platform/file_replacement.h), so a failed, cancelled or killed
// scan leaves the folder as it was. The folder is the one the links led to
// when the file was opened, held open: swapping it or a folder above it for
// a link afterwards does not move the image elsewhere. A replaced file
// keeps its permissions and its group. A file with other hard links cannot
// be replaced without parting it from them: it is opened at once, its image
// is written to a temporary file first and copied into it in place when
// complete, so only a failure during that copy leaves it partly written,
// and a file put at its name meanwhile is left alone; where one of its
// names may be another user's plant, it is replaced all the same
// (FileReplacement::replaces_linked_files_in). Symbolic links are
// followed as output_path.h says (never a link another user planted): the
// file they lead to is created or replaced the same way. A device, FIFO or
// other special file (a terminal, a pipe, /dev/stdout) is written directly,
// in order; a stop ends a write that waits for its reader to read, and a
// reader that goes away fails the image. Whatever it is, the object written
// to is the one the links were checked to lead to (its device and inode),
// never one put at its name after the check. A folder is refused. Every
// message names the file as the user gave it.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cancel_forwarder.h"
#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/folder.h"
#include "platform/held_object.h"
#include "platform/io_cancel.h"

namespace scantool {

class OutputFile {
 public:
  // What open() does with a name that is taken: replace the file as above,
  // or refuse it ("file exists"), also when another writer takes the name
  // before the image is complete: the image then only ever gets a new name.
  enum class Existing { replace, refuse };

  // Opens `given` for the image; null with `error` saying why. A FIFO that
  // no one reads is waited on until a reader comes, or until `stop` (when
  // given) is set; so is a special file's reader that stops reading.
  static std::unique_ptr<OutputFile> open(const std::filesystem::path& given, std::string& error,
                                          Existing existing = Existing::replace,
                                          const std::atomic<bool>* stop = nullptr);

  // With Existing::refuse: when another writer took the name before the
  // image was complete, the image takes the name `next` gives instead (one
  // part of a path, in the same folder), asked again while the name it
  // gives is taken (up to 100 times); an empty name gives up ("file
  // exists").
  void take_free_name(std::function<std::filesystem::path()> next) { next_name_ = std::move(next); }

  // Appends `size` bytes (buffered); false once a write failed.
  bool write(const void* data, size_t size);
  // Writes out what is buffered and puts a regular file in place.
  bool finish(std::string& error);
  // "cannot write <file>: <the system's reason>" for the last failure, or
  // "the reader of <file> went away: the page was not written all".
  const std::string& failure() const { return failure_; }

 private:
  OutputFile(std::filesystem::path given, platform::FileReplacement replacement, platform::File direct,
             platform::File in_place = {});
  static std::unique_ptr<OutputFile> open_direct(const std::filesystem::path& given, platform::HeldObject& held,
                                                 const std::atomic<bool>* stop, std::string& error);
  static std::unique_ptr<OutputFile> open_in_place(const std::filesystem::path& given, const platform::HeldObject& held,
                                                   std::string& error);
  platform::File& file();
  // Writes to the file at once; a write to a special file ends on a stop.
  bool append(const void* data, size_t size);
  bool flush_buffer();
  bool copy_in_place();
  bool commit_replacement();
  void fail();

  std::filesystem::path given_;
  platform::FileReplacement replacement_;  // open for a regular file
  platform::FileReplacement::Taken taken_ = platform::FileReplacement::Taken::replace;
  platform::File direct_;    // open for a special file, or the image of a linked one
  platform::File in_place_;  // the linked file that direct_ is copied into
  // A special file's writes end once the stop is set: the forwarder
  // cancels them.
  std::optional<platform::IoCancel> stop_writes_;
  std::optional<CancelForwarder> stop_forwarder_;
  std::function<std::filesystem::path()> next_name_;
  std::vector<std::byte> buffer_;
  std::string failure_;
};

// Makes the folder `given` names, and the folders missing above it, for
// files opened as above: its path's links are followed as output_path.h
// says before anything is made, and none is followed in the folders made,
// so a link the rule refuses, or one put in the way meanwhile, makes
// nothing. False with `error` saying why: the rule's refusal, "it is not a
// folder", or the system's reason.
bool make_output_folder(const std::filesystem::path& given, std::string& error);

}  // namespace scantool
