#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "object_child.h"
#include "platform/event.h"
#include "platform/named_objects.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/object_files.h"
#include "platform/testing/temp_root.h"

namespace platform {
namespace {

using testing::ObjectChild;
using FileMappingTest = testing::RootTest;

std::string_view text_at(const MappedView& view, size_t length) {
  return std::string_view(reinterpret_cast<const char*>(view.data()), length);
}

TEST_F(FileMappingTest, ViewsOfOneMappingShareTheirBytes) {
  FileMapping mapping = FileMapping::create("Global\\Raster", 100000);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  EXPECT_EQ(mapping.size(), 100000u);

  MappedView whole = mapping.map_view(MapAccess::kReadWrite);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole.size(), 100000u);
  EXPECT_EQ(whole.data()[0], std::byte{0});
  EXPECT_EQ(whole.data()[99999], std::byte{0});
  std::memcpy(whole.data() + 70001, "raster", 6);

  // A view from an offset inside a page, through a second handle opened for
  // reading.
  FileMapping reader = FileMapping::open("Global\\Raster", MapAccess::kRead);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader.size(), 100000u);
  MappedView part = reader.map_view(MapAccess::kRead, 70000, 10);
  ASSERT_TRUE(part);
  EXPECT_EQ(text_at(part, 7).substr(1), "raster");
  EXPECT_FALSE(reader.map_view(MapAccess::kReadWrite));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
}

TEST_F(FileMappingTest, ViewsStayInsideTheMapping) {
  FileMapping mapping = FileMapping::create("Global\\Small", 5000);
  ASSERT_TRUE(mapping);
  struct Case {
    uint64_t offset, length;
    bool ok;
  } cases[] = {
      {0, 0, true},           {4999, 0, true},        {4999, 1, true},        {0, 5000, true},
      {0, 5001, false},       {4999, 2, false},       {5000, 0, false},       {5000, 1, false},
      {1, UINT64_MAX, false}, {UINT64_MAX, 2, false}, {UINT64_MAX, 0, false},
  };
  for (const Case& c : cases) {
    MappedView view = mapping.map_view(MapAccess::kReadWrite, c.offset, c.length);
    EXPECT_EQ(view.valid(), c.ok) << c.offset << "+" << c.length;
    if (view) {
      EXPECT_EQ(view.size(), c.length ? c.length : 5000 - c.offset);
      view.data()[view.size() - 1] = std::byte{1};  // the last byte is really there
    } else {
      EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
    }
  }
}

TEST_F(FileMappingTest, SizeIsFixedByTheCreator) {
  EXPECT_FALSE(FileMapping::create("Global\\Zero", 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  FileMapping mapping = FileMapping::create("Global\\Meta", 4096);
  FileMapping larger = FileMapping::create("Global\\Meta", 1 << 20);
  ASSERT_TRUE(larger);
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(larger.size(), 4096u);
  EXPECT_FALSE(larger.map_view(MapAccess::kReadWrite, 0, 8192));
}

TEST_F(FileMappingTest, ExistsWhileAHandleOrAViewIsHeld) {
  EXPECT_FALSE(FileMapping::open("Global\\Gone", MapAccess::kRead));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  MappedView view;
  {
    FileMapping mapping = FileMapping::create("Global\\Gone", 64);
    view = mapping.map_view(MapAccess::kReadWrite);
    ASSERT_TRUE(view);
  }
  std::memcpy(view.data(), "kept", 4);
  FileMapping reopened = FileMapping::open("Global\\Gone", MapAccess::kRead);
  ASSERT_TRUE(reopened) << "the view keeps the mapping";
  EXPECT_EQ(text_at(reopened.map_view(MapAccess::kRead), 4), "kept");
  reopened = FileMapping();
  view = MappedView();
  EXPECT_FALSE(FileMapping::open("Global\\Gone", MapAccess::kRead));
}

// A new private mapping that cannot be made for want of descriptors says so
// (ERROR_TOO_MANY_OPEN_FILES), whichever of its opens ran out, never that the
// name is taken; with descriptors again it is made.
TEST_F(FileMappingTest, AnExclusiveMappingWithoutDescriptorsLeftSaysSo) {
  ObjectChild child([] {
    if (!FileMapping::create_exclusive("first", 4096, ::geteuid())) return 1;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    if (errno != EMFILE) return 4;
    std::vector<FileMapping> made;
    for (int free = 0; free < 6 && !filler.empty(); ++free) {
      FileMapping mapping = FileMapping::create_exclusive("short-" + std::to_string(free), 4096, ::geteuid());
      if (!mapping && last_error() != ERROR_TOO_MANY_OPEN_FILES) return 10 + free;
      if (mapping) made.push_back(std::move(mapping));
      ::close(filler.back());
      filler.pop_back();
    }
    for (int fd : filler) ::close(fd);
    return made.empty() ? 5 : 0;
  });
  EXPECT_EQ(child.exit_status(), 0);
}

TEST_F(FileMappingTest, AnotherProcessWritesIntoTheMapping) {
  FileMapping mapping = FileMapping::create("Global\\MMF_1", 200000);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(ObjectChild({"write-mapping", "Global\\MMF_1", "150001", "from the child"}).exit_status(), 0);
  EXPECT_EQ(text_at(mapping.map_view(MapAccess::kRead, 150001, 14), 14), "from the child");
  // The child's view is checked against the recorded size as well.
  EXPECT_EQ(ObjectChild({"write-mapping", "Global\\MMF_1", "199999", "xx"}).exit_status(), 3);
}

TEST_F(FileMappingTest, MappingOfAnotherProcessIsOpenedWithItsSizeAndGoneWhenItDies) {
  Event ready = Event::create("ready", false, false);
  ObjectChild child({"hold-mapping", "Global\\Meta_7", "5000", "header", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  {
    FileMapping mapping = FileMapping::open("Global\\Meta_7", MapAccess::kReadWrite);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping.size(), 5000u);
    EXPECT_EQ(text_at(mapping.map_view(MapAccess::kRead, 0, 6), 6), "header");
    EXPECT_FALSE(mapping.map_view(MapAccess::kRead, 0, 5001));
  }
  child.kill();
  EXPECT_FALSE(FileMapping::open("Global\\Meta_7", MapAccess::kRead));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

// What another process holds under a name is checked when it is opened as a
// mapping: an object of another kind, or a file whose header is not that of
// a mapping of this name and size, is refused.
TEST_F(FileMappingTest, ObjectOfAnotherProcessIsCheckedWhenOpenedAsAMapping) {
  Event ready = Event::create("ready", false, false);
  ObjectChild event_holder({"hold-event", "Global\\Ev_8", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  ObjectChild mapping_holder({"hold-mapping", "Global\\Meta_8", "5000", "header", "ready"});
  ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
  EXPECT_FALSE(FileMapping::open("Global\\Ev_8", MapAccess::kRead));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);

  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(SystemRoot::objects_dir())) {
    if (entry.path().filename().string().find("Meta_8") != std::string::npos) file = entry.path();
  }
  ASSERT_FALSE(file.empty());
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Damage {
    const char* what;
    off_t offset;  // magic, kind, data size, name length
    uint64_t value;
    DWORD error;
  };
  for (const Damage& d :
       {Damage{"magic", 0, 0x12345678, ERROR_INVALID_DATA}, Damage{"kind", 4, 1, ERROR_INVALID_HANDLE},
        Damage{"size beyond the file", 8, 1ull << 40, ERROR_INVALID_DATA},
        Damage{"name", 16, 3, ERROR_INVALID_HANDLE}}) {
    const size_t bytes = d.offset == 8 ? 8 : 4;
    uint64_t kept = 0;
    ASSERT_EQ(::pread(fd, &kept, bytes, d.offset), static_cast<ssize_t>(bytes));
    ASSERT_EQ(::pwrite(fd, &d.value, bytes, d.offset), static_cast<ssize_t>(bytes));
    EXPECT_FALSE(FileMapping::open("Global\\Meta_8", MapAccess::kRead)) << d.what;
    EXPECT_EQ(last_error(), d.error) << d.what;
    ASSERT_EQ(::pwrite(fd, &kept, bytes, d.offset), static_cast<ssize_t>(bytes));
  }
  ::close(fd);
  FileMapping mapping = FileMapping::open("Global\\Meta_8", MapAccess::kRead);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping.size(), 5000u);
  EXPECT_EQ(text_at(mapping.map_view(MapAccess::kRead, 0, 6), 6), "header");
}

// A killed holder's last handle leaves its object's file, which nothing opens
// again under a name with a random part: the reclaim takes it, or the next
// creation of a named object; what living processes hold stays.
TEST_F(FileMappingTest, FilesOfObjectsWhoseHoldersWereKilledAreReclaimed) {
  FileMapping own = FileMapping::create("Global\\Own", 4096);
  ASSERT_TRUE(own);
  Event ready = Event::create("ready", false, false);
  for (const bool by_creation : {false, true}) {
    SCOPED_TRACE(by_creation);
    ObjectChild child({"hold-mapping", "Global\\MK900RB.77.1.3f2a", "100000", "page", "ready"});
    ASSERT_EQ(ready.wait(10000), WAIT_OBJECT_0);
    child.kill();
    const std::vector<std::filesystem::path> left = testing::abandoned_object_files();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), testing::mapping_file("Global\\MK900RB.77.1.3f2a"));
    if (by_creation) {
      EXPECT_TRUE(Event::create("Global\\New", true, false));
    } else {
      EXPECT_EQ(reclaim_abandoned_objects(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(left.front()));
    EXPECT_TRUE(testing::abandoned_object_files().empty());
  }
  EXPECT_TRUE(FileMapping::open("Global\\Own", MapAccess::kRead));
  EXPECT_EQ(reclaim_abandoned_objects(), 0u);
}

// A writer's guarded view of a mapping whose file another process shrinks
// takes the write harmlessly and reports the loss; other views of that file
// still fault as they would without the guard.
TEST_F(FileMappingTest, GuardedViewSurvivesItsFileShrunkByAnotherProcess) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  FileMapping mapping = FileMapping::create("Global\\Shrunk", 5 * page);
  ASSERT_TRUE(mapping);
  MappedView guarded = mapping.map_guarded_view(page + 10, 3 * page);
  MappedView untouched = mapping.map_guarded_view(4 * page);
  ASSERT_TRUE(guarded && untouched);
  std::memset(guarded.data(), 0x5A, guarded.size());
  EXPECT_FALSE(guarded.lost());

  ASSERT_EQ(ObjectChild([] { return testing::shrink_mapping_file("Global\\Shrunk", 0) ? 0 : 1; }).exit_status(), 0);
  std::memset(guarded.data(), 0xA5, guarded.size());
  EXPECT_TRUE(guarded.lost());
  EXPECT_EQ(guarded.data()[guarded.size() - 1], std::byte{0xA5});
  EXPECT_FALSE(untouched.lost()) << "only the view that faulted is replaced";

  EXPECT_DEATH(
      {
        MappedView plain = mapping.map_view(MapAccess::kReadWrite);
        plain.data()[0] = std::byte{1};
      },
      "");
}

// A guarded view keeps the memory it shows but not the mapping: once the
// last handle goes the name is free, and a mapping made again under it has
// another identity than the view, while handles of one object share theirs.
TEST_F(FileMappingTest, GuardedViewOutlivesItsMappingWithoutKeepingTheName) {
  FileMapping first = FileMapping::create("Global\\Kept", 8192);
  ASSERT_TRUE(first);
  MappedView view = first.map_guarded_view();
  ASSERT_TRUE(view);
  std::memcpy(view.data(), "first", 5);
  EXPECT_EQ(view.identity(), first.identity());
  EXPECT_EQ(FileMapping::open("Global\\Kept", MapAccess::kRead).identity(), first.identity());
  EXPECT_EQ(first.identity().size, 8192u);

  first = FileMapping();
  EXPECT_FALSE(FileMapping::open("Global\\Kept", MapAccess::kRead));
  FileMapping second = FileMapping::create("Global\\Kept", 8192);
  ASSERT_TRUE(second);
  EXPECT_EQ(last_error(), ERROR_SUCCESS) << "a new object, not the one the view shows";
  EXPECT_NE(second.identity(), view.identity());
  EXPECT_EQ(text_at(view, 5), "first");
  EXPECT_EQ(text_at(second.map_view(MapAccess::kRead), 5), std::string(5, '\0'));
}

}  // namespace
}  // namespace platform
