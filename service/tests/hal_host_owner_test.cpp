// The owner check of code 20 across users: in a root shared by a group, the
// host runs as the root's owner (the only user whose servers the members
// trust) and serves a member, who names a mapping that another member made.
// Needs root to take other user ids.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hal_host_fixture.h"
#include "hal_test_host/hal_test_host.h"
#include "install.h"
#include "platform/com.h"
#include "platform/file_mapping.h"
#include "platform/system_root.h"
#include "platform/testing/mapping_file.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/wide_string.h"
#include "read_client.h"
#include "service/client_buffer_quota.h"

namespace servicetest {
namespace {

using platform::testing::Signal;
using platform::testing::unused_group;
using platform::testing::unused_user;
using platform::testing::UserChild;

std::u16string Parameters(const char16_t* name) {
  return std::u16string(u"<Parameters><MMFName>") + name + u"</MMFName><ReqSize>4096</ReqSize></Parameters>";
}

// The body of the user the host runs as: it starts the host and keeps an
// object so that the host stays until `done`.
int KeepHostObject(Signal& ready, Signal& done) {
  CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
  platform::register_marshal_table(kQRMHALMarshalTable);
  platform::ComPtr<IQRMHAL> object;
  CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
              S_OK);
  CHILD_CHECK(ready.Give() && done.Take());
  object.reset();
  CoUninitialize();
  return 0;
}

// Waits for the client, then lets the other user and the host's user end
// and waits for them.
void ExpectChildrenDone(UserChild& client, UserChild& other, UserChild& service, Signal& done) {
  EXPECT_EQ(client.Wait(), 0) << "the client";
  EXPECT_TRUE(done.Give() && done.Give());
  EXPECT_EQ(other.Wait(), 0) << "the other user";
  EXPECT_EQ(service.Wait(), 0) << "the host's user";
}

class HostOwnerTest : public FaultLldTest {
 protected:
  // Installs the root shared with `group`, with the fault driver (scripted
  // for one read) in place of the real one, the host and its device.
  void InstallSharedForOneRead(gid_t group, const std::string& read_line) {
    mk900install::Options options;
    options.share_group = std::to_string(group);
    const mk900install::Result installed = mk900install::install(options);
    ASSERT_TRUE(installed.ok) << installed.error;
    // The install linked the real driver; the fault driver takes its place.
    std::filesystem::remove(platform::SystemRoot::system_dir() / LibraryFileName(kLLDName));
    InstallLLD(fault_lld::kLibraryFile);
    Script({read_line});
    InstallHost();
    ServeDevice(platform::to_utf8(kFaultPath));
  }
};

TEST_F(HostOwnerTest, AllocateVBufferRefusesAMappingAnotherUserMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
  const gid_t group = unused_group(63000);
  const uid_t service = ::geteuid(), client = unused_user(63000), other = unused_user(client + 1);
  std::string problem;
  ASSERT_TRUE(platform::SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
  InstallHost();
  ServeDevice(platform::to_utf8(kFaultPath));
  Signal other_ready, service_ready, done;
  ASSERT_TRUE(other_ready.ok() && service_ready.ok() && done.ok());

  // Another user's buffer, held until the test is done.
  UserChild other_user(other, group, [&] {
    platform::FileMapping buffer = platform::FileMapping::create("other-buffer", 4096);
    CHILD_CHECK(buffer && other_ready.Give() && done.Take());
    return 0;
  });
  // The host runs as the root's owner, who keeps an object so that it stays.
  UserChild service_user(service, group, [&] { return KeepHostObject(service_ready, done); });
  ASSERT_TRUE(other_ready.Take() && service_ready.Take()) << "the other user or the host did not start";

  UserChild client_user(client, group, [&] {
    platform::FileMapping own = platform::FileMapping::create("client-buffer", 4096);
    CHILD_CHECK(own && CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATEVBUFF, Parameters(u"other-buffer").c_str()).hr ==
                E_ACCESSDENIED);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_ALLOCATEVBUFF, Parameters(u"client-buffer").c_str()).hr == S_OK);
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_RELEASEVBUFF, Parameters(u"client-buffer").c_str()).hr == S_OK);
    // The refused name was never kept.
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_RELEASEVBUFF, Parameters(u"other-buffer").c_str()).hr ==
                QRMHAL_E_BUFFER_NOT_FOUND);
    object.reset();
    CoUninitialize();
    return 0;
  });
  ExpectChildrenDone(client_user, other_user, service_user, done);
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

// A member's buffers that code 20 keeps are bounded: past the bound the
// member is refused, while another member's buffer is still taken, and a
// released one makes room again.
TEST_F(HostOwnerTest, AllocateVBufferBoundsTheBuffersOneClientHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
  const gid_t group = unused_group(63300);
  const uid_t service = ::geteuid(), client = unused_user(63300), other = unused_user(client + 1);
  std::string problem;
  ASSERT_TRUE(platform::SystemRoot::share_with_group(std::to_string(group), problem)) << problem;
  InstallHost();
  ServeDevice(platform::to_utf8(kFaultPath));
  Signal service_ready, refused, other_done, done;
  ASSERT_TRUE(service_ready.ok() && refused.ok() && other_done.ok() && done.ok());
  UserChild service_user(service, group, [&] { return KeepHostObject(service_ready, done); });
  ASSERT_TRUE(service_ready.Take()) << "the host did not start";

  const auto allocate = [](IQRMHAL* object, const std::u16string& name) {
    return CallControl(object, QRMHAL_CC_ALLOCATEVBUFF, Parameters(name.c_str()).c_str()).hr;
  };
  UserChild client_user(client, group, [&] {
    CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    std::vector<platform::FileMapping> buffers;
    for (size_t i = 0; i <= kMaxClientBuffersPerUser; ++i) {
      buffers.push_back(platform::FileMapping::create("client-buffer-" + std::to_string(i), 4096));
      CHILD_CHECK(buffers.back());
    }
    // The bound holds across the client's objects.
    platform::ComPtr<IQRMHAL> first, second;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, first.put_void()) ==
                S_OK);
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, second.put_void()) ==
                S_OK);
    for (size_t i = 0; i < kMaxClientBuffersPerUser; ++i) {
      IQRMHAL* object = i % 2 == 0 ? first.get() : second.get();
      CHILD_CHECK(allocate(object, u"client-buffer-" + platform::to_utf16(std::to_string(i))) == S_OK);
    }
    const std::u16string last = u"client-buffer-" + platform::to_utf16(std::to_string(kMaxClientBuffersPerUser));
    CHILD_CHECK(FAILED(allocate(first.get(), last)));
    CHILD_CHECK(refused.Give() && other_done.Take());
    CHILD_CHECK(CallControl(second.get(), QRMHAL_CC_RELEASEVBUFF, Parameters(u"client-buffer-1").c_str()).hr == S_OK);
    CHILD_CHECK(allocate(first.get(), last) == S_OK);
    first.reset();
    second.reset();
    CoUninitialize();
    return 0;
  });
  ASSERT_TRUE(refused.Take()) << "the client was not refused";

  UserChild other_user(other, group, [&] {
    platform::FileMapping own = platform::FileMapping::create("other-buffer", 4096);
    CHILD_CHECK(own && CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    CHILD_CHECK(allocate(object.get(), u"other-buffer") == S_OK);
    object.reset();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(other_user.Wait(), 0) << "the other member";
  EXPECT_TRUE(other_done.Give());
  EXPECT_EQ(client_user.Wait(), 0) << "the client";
  EXPECT_TRUE(done.Give());
  EXPECT_EQ(service_user.Wait(), 0) << "the host's user";
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

// A library read whose metadata names what a block needs and asks for no
// background data.
const std::string kReadLine =
    "read size=1000 boundary=3 xml=<Result><Address><Side>Front</Side><LineOffset>0</LineOffset>"
    "<ImageFromTheStream>0</ImageFromTheStream></Address><Format><Compression>None</Compression><Pixels>RGB</Pixels>"
    "<Interleave>Pixel</Interleave><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>"
    "BlackIsZero</PixelGender><BitOrder>MSBFirst</BitOrder></Format></Result>";

HRESULT ReadInto(IQRMHAL* object, const std::u16string& ring, const std::u16string& meta) {
  platform::Bstr raster_name(ring), meta_name(meta);
  return object->Read(raster_name.get(), meta_name.get(), 3);
}

// A Read of the scripted page into the client's own buffers fills one
// block and writes one result.
bool ReadsOnePage(IQRMHAL* object, ClientRing& ring, const ClientMeta& meta) {
  FilledBlock block;
  return ReadInto(object, ring.name(), meta.name()) == S_OK && ring.Take(block) && block.data.size() == 1000 &&
         block.boundary == 3 && CountResults(meta.Read().xml) == 1;
}

// Writes `names` down the pipe, one a line.
bool SendNames(int fd, const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& name : names) text += platform::to_utf8(name) + "\n";
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Up to `count` lines from the pipe, each within 20 s.
std::vector<std::string> ReceiveNames(int fd, size_t count) {
  std::vector<std::string> names(1);
  pollfd entry{fd, POLLIN, 0};
  for (char c = 0; names.size() <= count && ::poll(&entry, 1, 20000) == 1 && ::read(fd, &c, 1) == 1;) {
    if (c == '\n') {
      names.emplace_back();
    } else {
      names.back() += c;
    }
  }
  names.pop_back();
  return names;
}

// Read's owner check: a client that names a ring or a metadata buffer that
// another user made is refused; its own are filled.
TEST_F(HostOwnerTest, ReadRefusesARingOrMetadataBufferAnotherUserMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
  const gid_t group = unused_group(63100);
  const uid_t service = ::geteuid(), client = unused_user(63100), other = unused_user(client + 1);
  ASSERT_NO_FATAL_FAILURE(InstallSharedForOneRead(group, kReadLine));
  Signal service_ready, done;
  int name_pipe[2];
  ASSERT_TRUE(service_ready.ok() && done.ok() && ::pipe(name_pipe) == 0);

  // Another user's ring (its name sent down the pipe) and metadata buffer,
  // held until the test is done.
  UserChild other_user(other, group, [&] {
    CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    ClientRing ring(1000, 2);
    ClientMeta meta(u"other-meta");
    CHILD_CHECK(!ring.name().empty() && SendNames(name_pipe[1], {ring.name()}));
    CHILD_CHECK(done.Take());
    return 0;
  });
  UserChild service_user(service, group, [&] { return KeepHostObject(service_ready, done); });
  const std::vector<std::string> names = ReceiveNames(name_pipe[0], 1);
  ASSERT_EQ(names.size(), 1u) << "the other user made no ring";
  const std::string& other_ring = names.front();
  ASSERT_TRUE(service_ready.Take()) << "the host did not start";

  UserChild client_user(client, group, [&] {
    CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    ClientRing ring(1000, 2);
    ClientMeta meta(u"client-meta");
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    LONG status = 0;
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_OPEN).hr == S_OK);
    CHILD_CHECK(object->LockScanner(static_cast<LONG>(::getpid()), &status, 1000) == S_OK);
    CHILD_CHECK(ReadInto(object.get(), platform::to_utf16(other_ring), meta.name()) == E_ACCESSDENIED);
    CHILD_CHECK(ReadInto(object.get(), ring.name(), u"other-meta") == E_ACCESSDENIED);
    CHILD_CHECK(ReadsOnePage(object.get(), ring, meta));
    CHILD_CHECK(object->UnlockScanner(&status) == S_OK);
    object.reset();
    CoUninitialize();
    return 0;
  });
  ExpectChildrenDone(client_user, other_user, service_user, done);
  ::close(name_pipe[0]);
  ::close(name_pipe[1]);
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

// The text between "<Name>" and "</Name>" of a code 16 reply.
std::u16string RingNameOf(const platform::Bstr& reply) {
  const std::u16string text(reply.view());
  const size_t begin = text.find(u"<Name>"), end = text.find(u"</Name>");
  return begin == std::u16string::npos || end == std::u16string::npos ? u"" : text.substr(begin + 6, end - begin - 6);
}

// A client's buffers (its ring and metadata buffer, and the ring that code
// 16 made for it) are the client's and the service's alone: another member
// of the group opens none of them, by name or by file, while the client's
// read fills them.
TEST_F(HostOwnerTest, AnotherMemberReachesNoneOfAClientsBuffers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes under other user ids";
  const gid_t group = unused_group(63200);
  const uid_t service = ::geteuid(), client = unused_user(63200), other = unused_user(client + 1);
  ASSERT_NO_FATAL_FAILURE(InstallSharedForOneRead(group, kReadLine));
  Signal service_ready, tried, done;
  int name_pipe[2];
  ASSERT_TRUE(service_ready.ok() && tried.ok() && done.ok() && ::pipe(name_pipe) == 0);
  UserChild service_user(service, group, [&] { return KeepHostObject(service_ready, done); });
  ASSERT_TRUE(service_ready.Take()) << "the host did not start";

  UserChild client_user(client, group, [&] {
    CHILD_CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK);
    platform::register_marshal_table(kQRMHALMarshalTable);
    ClientRing ring(1000, 2);
    ClientMeta meta;
    platform::ComPtr<IQRMHAL> object;
    CHILD_CHECK(CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object.put_void()) ==
                S_OK);
    const ControlCall allocated =
        CallControl(object.get(), QRMHAL_CC_ALLOCATE_RBLOCKS,
                    u"<Allocate><MemSize>4096</MemSize><BlockSize>1024</BlockSize></Allocate>");
    const std::u16string service_ring = RingNameOf(allocated.xml_out);
    CHILD_CHECK(allocated.hr == S_OK && !service_ring.empty());
    CHILD_CHECK(SendNames(name_pipe[1], {ring.name(), meta.name(), service_ring}));
    CHILD_CHECK(tried.Take());
    ClientRing given(service_ring);
    LONG status = 0;
    CHILD_CHECK(CallControl(object.get(), QRMHAL_CC_OPEN).hr == S_OK);
    CHILD_CHECK(object->LockScanner(static_cast<LONG>(::getpid()), &status, 1000) == S_OK);
    CHILD_CHECK(ReadsOnePage(object.get(), ring, meta));
    CHILD_CHECK(object->UnlockScanner(&status) == S_OK);
    object.reset();
    CoUninitialize();
    return 0;
  });
  const std::vector<std::string> names = ReceiveNames(name_pipe[0], 3);
  ASSERT_EQ(names.size(), 3u) << "the client made no buffers";

  UserChild other_user(other, group, [&] {
    for (const std::string& name : names) {
      CHILD_CHECK(!platform::FileMapping::open(name, platform::MapAccess::kRead));
      CHILD_CHECK(platform::last_error() == ERROR_ACCESS_DENIED);
      const std::filesystem::path file = platform::testing::mapping_file(name);
      CHILD_CHECK(!file.empty() && ::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES);
      CHILD_CHECK(!platform::FileMapping::create(name, 4096));
    }
    return 0;
  });
  EXPECT_EQ(other_user.Wait(), 0) << "the other member";
  EXPECT_TRUE(tried.Give());
  EXPECT_EQ(client_user.Wait(), 0) << "the client";
  EXPECT_TRUE(done.Give());
  EXPECT_EQ(service_user.Wait(), 0) << "the host's user";
  ::close(name_pipe[0]);
  ::close(name_pipe[1]);
  ::unsetenv(kHalTestHostDeviceVariable);
  WaitForHostEnd();
}

}  // namespace
}  // namespace servicetest
