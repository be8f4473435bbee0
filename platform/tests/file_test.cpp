/*
 * Exercises the File wrapper and its helpers on files under the fixture's root_ folder. It covers
 * creation modes and the Windows-style last_error each one sets, refusing to follow a symlink when
 * asked, replacing a regular file without leaving a partial copy, positioned reads and writes past
 * 4 GiB, appends from several handles and through a FIFO with a cancel, removal, and anonymous
 * temporary files. FileTest supplies two helpers: path() builds names under root_, and contents()
 * reads a whole file back, so most checks compare plain strings. Many Files are temporaries, so
 * their handles close at the end of the statement, before the next open.
 */
#include "platform/file.h"
#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io_cancel.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/unix_socket.h"

namespace platform {
namespace {

class FileTest : public testing::RootTest {
 protected:
  // Only joins the name to the root folder; nothing is created or checked here.
  std::filesystem::path path(const char* name) { return root_.path() / name; }

  std::string contents(const std::filesystem::path& p) {
    File f = File::open(p, FileAccess::read, FileCreation::open_existing);
    EXPECT_TRUE(f);
    // A size() with no value gives an empty buffer, so a failed open yields "" next to the failed
    // expectation rather than a crash.
    std::string data(static_cast<size_t>(f.size().value_or(0)), '\0');
    // read_at returns the number of bytes read. A short read fails this check, and the buffer
    // keeps its zero-filled tail.
    EXPECT_EQ(f.read_at(0, data.data(), data.size()), data.size());
    return data;
  }
};

// Covers each creation mode on a missing file and then on an existing one, and the error code each
// leaves behind, even on success.
TEST_F(FileTest, CreationModesReportWhetherTheFileExisted) {
  const auto p = path("a.txt");
  EXPECT_FALSE(File::open(p, FileAccess::read, FileCreation::open_existing));
  // last_error is read straight after the failing open, while it still holds that call's code.
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(File::open(p, FileAccess::write, FileCreation::truncate_existing));

  File f = File::open(p, FileAccess::write, FileCreation::create_new);
  ASSERT_TRUE(f);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  ASSERT_TRUE(f.write_at(0, "hello", 5));
  f.close();

  EXPECT_FALSE(File::open(p, FileAccess::write, FileCreation::create_new));
  EXPECT_EQ(last_error(), ERROR_FILE_EXISTS);
  EXPECT_EQ(contents(p), "hello");

  // On an existing file, open_always succeeds but sets ERROR_ALREADY_EXISTS and keeps the
  // contents.
  EXPECT_TRUE(File::open(p, FileAccess::read_write, FileCreation::open_always));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(contents(p), "hello");

  // create_always also reports ERROR_ALREADY_EXISTS, yet it empties the file, as the "" on the
  // next check shows.
  EXPECT_TRUE(File::open(p, FileAccess::write, FileCreation::create_always));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(contents(p), "");

  // On new names, open_always and create_always both report ERROR_SUCCESS, which is how a caller
  // tells creation from reuse.
  EXPECT_TRUE(File::open(path("b.txt"), FileAccess::write, FileCreation::open_always));
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  EXPECT_TRUE(File::open(path("c.txt"), FileAccess::write, FileCreation::create_always));
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
}

TEST_F(FileTest, RefusesAPlantedLinkWhenAskedTo) {
  const auto target = path("target.txt");
  {
    // The inner scope closes this handle, so "keep" is on disk before the link is made.
    File t = File::open(target, FileAccess::write, FileCreation::create_new);
    ASSERT_TRUE(t.append("keep", 4));
  }
  const auto link = path("link.txt");
  std::filesystem::create_symlink(target, link);
  // The designated initializer sets only follow_links; every other option keeps its default.
  const FileOptions no_follow{.follow_links = false};
  // All three modes must fail on the link, including create_always, which would otherwise truncate
  // the target through it.
  for (auto creation : {FileCreation::create_new, FileCreation::create_always, FileCreation::open_existing}) {
    EXPECT_FALSE(File::open(link, FileAccess::write, creation, no_follow));
  }
  // Only the last open's code is checked, and it must be ERROR_ACCESS_DENIED.
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  // The target still holding "keep" proves no mode wrote through the link.
  EXPECT_EQ(contents(target), "keep");
  // Followed by default.
  EXPECT_TRUE(File::open(link, FileAccess::read, FileCreation::open_existing));
}

TEST_F(FileTest, ReplacesOnlyARegularFileAndLeavesNoTempBehind) {
  const auto file = path("state.bin");
  const BYTE first[] = {'o', 'n', 'e'}, second[] = {'t', 'w', 'o', '!'};
  // The first call creates the file and the second replaces it. The 4-byte second buffer must
  // arrive whole, with no tail left from the 3-byte first one.
  ASSERT_TRUE(replace_file(file, first));
  ASSERT_TRUE(replace_file(file, second));
  EXPECT_EQ(contents(file), "two!");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving exactly owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto target = path("target.txt");
  // The append result of a temporary File is asserted; its handle closes at the end of the
  // statement.
  ASSERT_TRUE(File::open(target, FileAccess::write, FileCreation::create_new).append("keep", 4));
  const auto link = path("link.bin");
  std::filesystem::create_symlink(target, link);
  // Replacing through a symlink fails with ERROR_ACCESS_DENIED. The link stays a link and its
  // target keeps "keep".
  EXPECT_FALSE(replace_file(link, first));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(target), "keep");
  EXPECT_FALSE(replace_file(root_.path(), first)) << "a folder";

  // Any name starting with '.' counts as a partial file left by replace_file, so the scan expects
  // none after both successes and failures.
  for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "partial file left: " << entry.path();
  }
}

TEST_F(FileTest, ReadsAndWritesAtLargeOffsets) {
  File f = File::open(path("big.bin"), FileAccess::read_write, FileCreation::create_new);
  ASSERT_TRUE(f);
  // 5ull << 30 is 5,368,709,120 bytes, beyond any 32-bit offset.
  const ULONGLONG far = 5ull << 30;  // past 4 GiB: a sparse file
  ASSERT_TRUE(f.write_at(far, "xyz", 3));
  // The size is far + 3 = 5,368,709,123, since the write ends three bytes past far.
  EXPECT_EQ(f.size(), far + 3);
  char buf[8] = {};
  // An 8-byte read at far - 1 gets the hole's zero byte plus "xyz", so 4 bytes.
  EXPECT_EQ(f.read_at(far - 1, buf, sizeof buf), 4u);  // short at the end
  EXPECT_EQ(std::string(buf, 4), std::string("\0xyz", 4));
  // A read starting past the end returns 0 bytes rather than failing.
  EXPECT_EQ(f.read_at(far + 100, buf, sizeof buf), 0u);

  ASSERT_TRUE(f.truncate(2));
  EXPECT_EQ(f.size(), 2u);
  // Growing from 2 to 6 bytes zero-fills the gap. Bytes 0 and 1 were never written either, so all
  // six read back as zero.
  ASSERT_TRUE(f.truncate(6));
  EXPECT_EQ(f.read_at(0, buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
  EXPECT_TRUE(f.flush());

  // A default-constructed File has no handle, so read_at fails with ERROR_INVALID_HANDLE.
  File closed;
  EXPECT_FALSE(closed.read_at(0, buf, 1));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  // An offset of ~0ull, where offset plus length no longer fits in 64 bits, must be refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(f.write_at(~0ull, "x", 1));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(FileTest, AppendGoesToTheEndFromEveryHandle) {
  const auto p = path("log.txt");
  const FileOptions append{.append = true};
  // The first open_always creates log.txt and the second opens the same file, giving two append
  // handles.
  File a = File::open(p, FileAccess::write, FileCreation::open_always, append);
  File b = File::open(p, FileAccess::write, FileCreation::open_always, append);
  ASSERT_TRUE(a && b);
  // Interleaved appends land in call order at the current end, not at a per-handle position,
  // giving the 13 bytes "one two three".
  ASSERT_TRUE(a.append("one ", 4));
  ASSERT_TRUE(b.append("two ", 4));
  ASSERT_TRUE(a.append("three", 5));
  EXPECT_EQ(contents(p), "one two three");

  File plain = File::open(p, FileAccess::read_write, FileCreation::open_existing);
  // A handle opened without the append option still overwrites at offset 0, while its append()
  // goes to the end: "ONE two three!".
  ASSERT_TRUE(plain.write_at(0, "ONE", 3));
  ASSERT_TRUE(plain.append("!", 1));
  EXPECT_EQ(contents(p), "ONE two three!");
}

// An append given a cancel writes all its bytes as its FIFO's reader takes
// them; once that reader stops reading, cancel() ends the wait for room, and
// every later append fails at once.
TEST_F(FileTest, AppendWithACancelWaitsForTheReaderUntilCancelled) {
  const auto fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets opening the read end return without a writer present. With a reader already
  // open, the writer's open below does not wait either.
  const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  ASSERT_EQ(::fcntl(reader.get(), F_SETFL, 0), 0);  // its reads wait for bytes
  File writer = File::open(fifo, FileAccess::write, FileCreation::open_existing, {.append = true});
  ASSERT_TRUE(writer);
  IoCancel cancel;
  ASSERT_TRUE(cancel);
  // F_GETPIPE_SZ gives the pipe's capacity in bytes. page is four times that, so one append cannot
  // finish unless the reader drains it; a room of 65536 makes page 262,144 bytes.
  const int room = ::fcntl(reader.get(), F_GETPIPE_SZ);
  const std::string page(4 * static_cast<size_t>(room), 'p');

  std::string taken;
  std::thread drain([&] {
    char piece[4096];
    // Reads 4096-byte pieces until the whole page has arrived or read returns 0 (end of file) or
    // -1.
    for (ssize_t n; taken.size() < page.size() && (n = ::read(reader.get(), piece, sizeof piece)) > 0;) {
      taken.append(piece, static_cast<size_t>(n));
    }
  });
  const bool written = writer.append(page.data(), page.size(), cancel);
  // Closing on failure gives drain an end of file, so the join below cannot hang.
  if (!written) writer.close();  // the reader sees the end
  drain.join();
  ASSERT_TRUE(written);
  // Every byte must arrive, in order.
  EXPECT_EQ(taken, page);

  std::thread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls FIONREAD every millisecond until the pipe holds at least room bytes, meaning the
    // append is stuck waiting for space, or 30 s pass; then it cancels.
    for (int queued = 0; queued < room && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::ioctl(reader.get(), FIONREAD, &queued);
    }
    cancel.cancel();
  });
  // No thread reads now, so this append fills the pipe and then waits until cancel() ends it with
  // ERROR_OPERATION_ABORTED.
  EXPECT_FALSE(writer.append(page.data(), page.size(), cancel));
  EXPECT_EQ(last_error(), ERROR_OPERATION_ABORTED);
  canceller.join();
  EXPECT_FALSE(writer.append("x", 1, cancel));
  EXPECT_EQ(last_error(), ERROR_OPERATION_ABORTED);
}

TEST_F(FileTest, RemoveFile) {
  const auto p = path("gone.txt");
  // The temporary's handle closes before the removal below.
  ASSERT_TRUE(File::open(p, FileAccess::write, FileCreation::create_new));
  EXPECT_TRUE(remove_file(p));
  EXPECT_FALSE(std::filesystem::exists(p));
  // A second removal of the same path fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(remove_file(p));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(remove_file(root_.path()));  // a folder is not removed
  // The folder case fails with ERROR_ACCESS_DENIED.
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
}

// Temporary files have no name on disk: two at once are separate files, and
// the folder stays as it was while they are open and after.
TEST_F(FileTest, TemporaryFilesAreAnonymousAndSeparate) {
  // directory_iterator throws on a missing folder, so temp_dir is created first.
  std::filesystem::create_directories(SystemRoot::temp_dir());
  const auto entries = [] {
    auto it = std::filesystem::directory_iterator(SystemRoot::temp_dir());
    return std::distance(begin(it), end(it));
  };
  const auto before = entries();
  File a = File::create_temporary();
  File b = File::create_temporary();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // An unchanged entry count shows the two open temporaries have no name in the folder.
  EXPECT_EQ(entries(), before);
  // The testing hook counts live unnamed temporaries: exactly these two.
  EXPECT_EQ(testing::unnamed_temp_files(), 2);
  ASSERT_TRUE(a.write_at(0, "front", 5));
  ASSERT_TRUE(b.write_at(0, "rear", 4));
  char back[6] = {};
  ASSERT_EQ(a.read_at(0, back, 5), 5u);
  EXPECT_STREQ(back, "front");
  ASSERT_TRUE(a.truncate(0));
  EXPECT_EQ(a.size(), 0u);
  // Truncating a leaves b at its 4 bytes, so the two are separate files.
  EXPECT_EQ(b.size(), 4u);
  a.close();
  b.close();
  // Closing both brings the count back to 0 and leaves the folder as it was.
  EXPECT_EQ(testing::unnamed_temp_files(), 0);
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace platform
