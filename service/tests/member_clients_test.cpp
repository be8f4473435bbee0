// Members of a shared root whose clients talk to the owner's running service
// in well-formed ways the platform's own client never does: one that keeps
// making objects on one connection.
#include <unistd.h>

#include <vector>

#include "mk900/qrmhal.h"
#include "platform/com.h"
#include "platform/com_local_server.h"
#include "platform/testing/user_child.h"
#include "platform/testing/user_ids.h"
#include "platform/wide_string.h"
#include "service/service_instance.h"
#include "service/testing/running_service_fixture.h"
#include "service_fixture.h"

namespace servicetest {
namespace {

using platform::testing::UserChild;

// A control code the service answers S_OK doing nothing.
constexpr LONG kDoNothing = 1;

CLSID ServiceClass() { return platform::parse_guid(platform::to_utf8(mk900service::kInstanceTable[0].clsid)).value(); }

class MemberClients : public SharedRoot<RunningServiceTest> {
 protected:
  // The `n`-th member (from 0).
  static uid_t Member(int n) {
    uid_t uid = platform::testing::unused_user(63500);
    for (; n > 0; --n) uid = platform::testing::unused_user(uid + 1);
    return uid;
  }
};

// A member that makes objects on one connection through the class object:
// one beyond the bound, a creation or a query, is refused with
// E_OUTOFMEMORY, and a release makes room for one again.
TEST_F(MemberClients, OneConnectionHoldsABoundedNumberOfObjects) {
  UserChild member(Member(0), group_, [] {
    CHILD_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    platform::ComPtr<IClassFactory> factory;
    CHILD_CHECK(CoGetClassObject(ServiceClass(), CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.put_void()) ==
                S_OK);
    std::vector<platform::ComPtr<IQRMHAL>> objects(platform::kMaxConnectionObjects - 1);
    for (auto& object : objects) CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, object.put_void()) == S_OK);
    platform::ComPtr<IUnknown> plain;
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IUnknown, plain.put_void()) == S_OK);
    platform::ComPtr<IQRMHAL> queried, beyond;
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == E_OUTOFMEMORY);
    CHILD_CHECK(plain->QueryInterface(IID_IQRMHAL, queried.put_void()) == E_OUTOFMEMORY);
    objects.pop_back();
    CHILD_CHECK(plain->QueryInterface(IID_IQRMHAL, queried.put_void()) == S_OK);
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == E_OUTOFMEMORY);
    objects.pop_back();
    CHILD_CHECK(factory->CreateInstance(nullptr, IID_IQRMHAL, beyond.put_void()) == S_OK);
    CHILD_CHECK(CallControl(beyond.get(), kDoNothing).hr == S_OK);
    objects.clear();
    beyond.reset();
    queried.reset();
    plain.reset();
    factory.reset();
    CoUninitialize();
    return 0;
  });
  EXPECT_EQ(member.Wait(), 0) << "the member";
}

}  // namespace
}  // namespace servicetest
