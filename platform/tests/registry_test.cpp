/*
 * Tests RegKey: typed and raw values and their UTF-16 and little-endian layout, and the sizes
 * query_value reports. It also checks case-insensitive names, enumeration order, recursive deletes
 * that invalidate open handles, and the HKEY_CLASSES_ROOT view that overlays the user's classes on
 * the machine's. Input limits, handle rights, the separation of TempRoots, threads sharing a
 * connection, concurrent and killed writer processes, and forked children are covered too. Most
 * tests use the RootTest fixture. Process tests fork through start_child and read the outcome with
 * wait_child.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using platform::RegKey;

// A path several levels deep. create makes all of its missing keys in one call.
constexpr const char* kDeviceKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000";

class RegistryTest : public platform::testing::RootTest {};

// Runs `body` in a forked child and returns its exit status (0 when `body`
// returned true). The child ends itself if it runs for more than a minute, so
// the wait is bounded.
pid_t start_child(const std::function<bool()>& body) {
  // In the child, alarm bounds the run, and _exit ends it without running the parent test
  // program's exit handlers or destructors.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::_exit(body() ? 0 : 1);
  }
  return pid;
}

// Returns the exit code, 128 plus the signal number for a signal death (SIGKILL gives 137), or -1
// when waitpid fails.
int wait_child(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> subkeys(const RegKey& key) {
  std::vector<std::string> names;
  std::string name;
  // Indices go up from 0 until a call fails, usually with ERROR_NO_MORE_ITEMS past the last entry.
  // `name` is reused for each read.
  for (DWORD i = 0; key.enum_key(i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

std::vector<std::string> values(const RegKey& key) {
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; key.enum_value(i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDeviceKey), ERROR_SUCCESS);
  const std::vector<BYTE> blob = {0, 1, 2, 0xFF};
  // Non-ASCII UTF-8 is stored and read back both as UTF-8 and as UTF-16, which shows the two forms
  // convert into each other.
  ASSERT_EQ(key.set_string("FriendlyName", "MK900 Grüße ✓"), ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("TWAIN_DS_PATH", std::u16string(u"%WINDIR%\\twain"), REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(key.set_multi_string("List", {"one", "two"}), ERROR_SUCCESS);
  ASSERT_EQ(key.set_dword("STI_ESC", 0xDEADBEEF), ERROR_SUCCESS);
  ASSERT_EQ(key.set_qword("Big", 0x0123456789ABCDEFull), ERROR_SUCCESS);
  ASSERT_EQ(key.set_binary("LaunchPermission", blob), ERROR_SUCCESS);
  ASSERT_EQ(key.set_binary("Empty", {}), ERROR_SUCCESS);

  std::string text;
  std::u16string wide;
  std::vector<std::string> list;
  DWORD dword = 0;
  ULONGLONG qword = 0;
  // Pre-filled, so the empty read at 642 shows that get_binary replaces the vector's contents.
  std::vector<BYTE> bytes = {9};
  EXPECT_EQ(key.get_string("FriendlyName", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "MK900 Grüße ✓");
  EXPECT_EQ(key.get_string("FriendlyName", wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, u"MK900 Grüße ✓");
  EXPECT_EQ(key.get_string("TWAIN_DS_PATH", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "%WINDIR%\\twain");  // not expanded
  EXPECT_EQ(key.get_multi_string("List", list), ERROR_SUCCESS);
  EXPECT_EQ(list, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(key.get_dword("STI_ESC", dword), ERROR_SUCCESS);
  EXPECT_EQ(dword, 0xDEADBEEFu);
  EXPECT_EQ(key.get_qword("Big", qword), ERROR_SUCCESS);
  EXPECT_EQ(qword, 0x0123456789ABCDEFull);
  EXPECT_EQ(key.get_binary("LaunchPermission", bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, blob);
  EXPECT_EQ(key.get_binary("Empty", bytes), ERROR_SUCCESS);
  EXPECT_TRUE(bytes.empty());

  // Types as the raw read reports them.
  const std::pair<const char*, DWORD> types[] = {{"FriendlyName", REG_SZ}, {"TWAIN_DS_PATH", REG_EXPAND_SZ},
                                                 {"List", REG_MULTI_SZ},   {"STI_ESC", REG_DWORD},
                                                 {"Big", REG_QWORD},       {"LaunchPermission", REG_BINARY}};
  // Only the type pointer is passed. No data buffer or size is needed to learn a value's type.
  for (const auto& [name, type] : types) {
    DWORD found = 0;
    EXPECT_EQ(key.query_value(name, &found, nullptr, nullptr), ERROR_SUCCESS) << name;
    EXPECT_EQ(found, type) << name;
  }
}

TEST_F(RegistryTest, RawDataHasTheWindowsLayout) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDeviceKey), ERROR_SUCCESS);

  // A string written with its terminator, as the callers write it.
  const std::u16string clsid = u"{FDFED25A-E92D-44A8-A6F7-7DA9DB90DB25}";
  // The size counts the terminator: 38 characters plus 1, at 2 bytes each, is 78 bytes.
  ASSERT_EQ(key.set_value("HAL_CLSID", REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                          static_cast<DWORD>((clsid.size() + 1) * 2)),
            ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(key.query_value("HAL_CLSID", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, (clsid.size() + 1) * 2);
  // Sized from the reported byte count, one char16_t for every 2 bytes.
  std::u16string back(size / 2, u'x');
  ASSERT_EQ(key.query_value("HAL_CLSID", &type, reinterpret_cast<BYTE*>(back.data()), &size), ERROR_SUCCESS);
  EXPECT_EQ(back, clsid + u'\0');

  // Multi-strings end with an empty string; numbers are little-endian.
  ASSERT_EQ(key.set_multi_string("List", {"a", "bc"}), ERROR_SUCCESS);
  // "a", "bc" is stored as a\0bc\0\0, six units or 12 bytes. The 16-byte buffer is enough, and
  // size is updated to 12.
  char16_t multi[8] = {};
  size = sizeof multi;
  ASSERT_EQ(key.query_value("List", nullptr, reinterpret_cast<BYTE*>(multi), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u * 2);
  EXPECT_EQ(std::u16string(multi, 6), std::u16string(u"a\0bc\0\0", 6));
  // The bytes 5E 3C 00 00 read as a little-endian DWORD give 0x3C5E.
  const BYTE dword_bytes[] = {0x5E, 0x3C, 0, 0};
  ASSERT_EQ(key.set_value("NoButtonPoll", REG_DWORD, dword_bytes, 4), ERROR_SUCCESS);
  DWORD dword = 0;
  EXPECT_EQ(key.get_dword("NoButtonPoll", dword), ERROR_SUCCESS);
  EXPECT_EQ(dword, 0x3C5Eu);

  // A string without its terminator reads back terminated.
  const char16_t bare[] = {u'a', u'b'};
  // Four bytes, two units, with no terminator. The stored value gains one, so the reported size
  // becomes 6.
  ASSERT_EQ(key.set_value("Bare", REG_SZ, reinterpret_cast<const BYTE*>(bare), 4), ERROR_SUCCESS);
  std::string text;
  EXPECT_EQ(key.get_string("Bare", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "ab");
  size = 0;
  EXPECT_EQ(key.query_value("Bare", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
}

TEST_F(RegistryTest, QueryValueReportsSizes) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, kDeviceKey), ERROR_SUCCESS);
  // 130 characters need 262 bytes: too many for a 260-byte buffer.
  ASSERT_EQ(key.set_string("CombineWith", std::string(130, 'x')), ERROR_SUCCESS);
  BYTE buffer[260];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  // On ERROR_MORE_DATA, size is set to the 262 bytes needed, and the type is still filled in.
  EXPECT_EQ(key.query_value("CombineWith", &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 262u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  // 129 characters need (129 + 1) × 2 = 260 bytes, an exact fit.
  ASSERT_EQ(key.set_string("CombineWith", std::string(129, 'x')), ERROR_SUCCESS);
  size = sizeof buffer;
  EXPECT_EQ(key.query_value("CombineWith", &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 260u);
  // Byte 256 is the low byte of unit 128, the last 'x'. Byte 258 is the low byte of the
  // terminator.
  EXPECT_EQ(buffer[256], 'x');
  EXPECT_EQ(buffer[258], 0);

  // A data buffer without a size to bound it is rejected.
  EXPECT_EQ(key.query_value("CombineWith", &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
  size = sizeof buffer;
  EXPECT_EQ(key.query_value("Missing", &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.query_value("CombineWith", nullptr, nullptr, nullptr), ERROR_SUCCESS);  // existence test
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegKey key;
  bool created = false;
  // `created` reports whether the key was new.
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\VeltData\\TWAIN", KEY_ALL_ACCESS, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  ASSERT_EQ(key.set_dword("DebugLevel", 3), ERROR_SUCCESS);
  ASSERT_EQ(key.set_string("", "default"), ERROR_SUCCESS);

  RegKey again;
  // The same key in other letter case and with a trailing backslash, so `created` is false.
  ASSERT_EQ(again.create(HKEY_LOCAL_MACHINE, "SOFTWARE\\veltdata\\twain\\", KEY_ALL_ACCESS, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  DWORD level = 0;
  EXPECT_EQ(again.get_dword("DEBUGLEVEL", level), ERROR_SUCCESS);
  EXPECT_EQ(level, 3u);
  // Both handles reach one key, so a write through either one is seen through the other.
  ASSERT_EQ(again.set_dword("debuglevel", 7), ERROR_SUCCESS);
  EXPECT_EQ(key.get_dword("DebugLevel", level), ERROR_SUCCESS);
  EXPECT_EQ(level, 7u);
  std::string text;
  EXPECT_EQ(again.get_string("", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "default");

  // Names keep the case they were first written in, so "debuglevel" did not rename the value. The
  // default value "" is listed in write order.
  EXPECT_EQ(values(again), (std::vector<std::string>{"DebugLevel", ""}));
  RegKey software;
  ASSERT_EQ(software.open(HKEY_LOCAL_MACHINE, "software"), ERROR_SUCCESS);
  // Only VeltData was created here. Classes is already present in the root.
  EXPECT_EQ(subkeys(software), (std::vector<std::string>{"Classes", "VeltData"}));
}

TEST_F(RegistryTest, OpenFailsForMissingKeysAndLeavesTheHandleClosed) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Software\\Halvorn"), ERROR_SUCCESS);
  // The failed open also closes `key`, even though it was the parent, so the next read finds no
  // handle.
  EXPECT_EQ(key.open(key, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.is_open());
  DWORD value = 0;
  EXPECT_EQ(key.get_dword("x", value), ERROR_INVALID_HANDLE);

  // Opening a key from itself moves the handle down.
  ASSERT_EQ(key.open(HKEY_CURRENT_USER, "Software", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  ASSERT_EQ(key.open(key, "Halvorn", KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_EQ(subkeys(key), std::vector<std::string>{});
  // The hives are separate.
  EXPECT_EQ(key.open(HKEY_LOCAL_MACHINE, "Software\\Halvorn"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumeratesSubkeysSortedAndValuesInWrittenOrder) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SYSTEM\\Class"), ERROR_SUCCESS);
  // Created out of order to show that enumeration sorts subkeys by name.
  for (const char* name : {"0002", "beta", "0000", "Alpha", "0001"}) {
    RegKey sub;
    ASSERT_EQ(sub.create(key, name), ERROR_SUCCESS);
  }
  for (const char* name : {"Zeta", "alpha", "Mid"}) ASSERT_EQ(key.set_dword(name, 1), ERROR_SUCCESS);
  // Rewriting in another case keeps the value's slot and its first spelling, "Zeta".
  ASSERT_EQ(key.set_dword("ZETA", 2), ERROR_SUCCESS);  // rewriting keeps the place

  EXPECT_EQ(subkeys(key), (std::vector<std::string>{"0000", "0001", "0002", "Alpha", "beta"}));
  EXPECT_EQ(values(key), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  std::string name;
  DWORD type = 0;
  // Index 1 in write order is "alpha", a DWORD.
  EXPECT_EQ(key.enum_value(1, name, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // Past the end: there are five subkeys (0–4) and three values (0–2).
  EXPECT_EQ(key.enum_key(5, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.enum_value(3, name), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeletesKeysRecursivelyAndValues) {
  RegKey top;
  ASSERT_EQ(top.create(HKEY_LOCAL_MACHINE, "Software\\Halvorn"), ERROR_SUCCESS);
  RegKey deep;
  ASSERT_EQ(deep.create(top, "MK900\\SleepTime"), ERROR_SUCCESS);
  ASSERT_EQ(deep.set_dword("Max", 60), ERROR_SUCCESS);
  RegKey sibling;
  ASSERT_EQ(sibling.create(top, "MK900X"), ERROR_SUCCESS);
  ASSERT_EQ(top.set_dword("DisablePowerOff", 1), ERROR_SUCCESS);

  // The name matches without case and the whole subtree goes. MK900X survives, so matching is by
  // whole name, not by prefix.
  EXPECT_EQ(top.delete_key("mk900"), ERROR_SUCCESS);
  RegKey probe;
  EXPECT_EQ(probe.open(top, "MK900\\SleepTime"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(subkeys(top), std::vector<std::string>{"MK900X"});
  DWORD value = 0;
  // A handle open on a deleted key reports ERROR_KEY_DELETED, including for keys deleted as part
  // of a subtree.
  EXPECT_EQ(deep.get_dword("Max", value), ERROR_KEY_DELETED);
  // A new key of the same name is not the deleted one.
  ASSERT_EQ(probe.create(top, "MK900\\SleepTime"), ERROR_SUCCESS);
  // The recreated key is a new one. The old handle stays dead, and the new key holds no Max.
  EXPECT_EQ(deep.set_dword("Max", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(probe.get_dword("Max", value), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(top.delete_key("MK900"), ERROR_SUCCESS);
  EXPECT_EQ(top.delete_key("MK900"), ERROR_FILE_NOT_FOUND);
  // An empty subkey name is refused.
  EXPECT_EQ(top.delete_key(""), ERROR_INVALID_PARAMETER);
  // Value names also match without case, and the second delete finds nothing.
  EXPECT_EQ(top.delete_value("DISABLEPOWEROFF"), ERROR_SUCCESS);
  EXPECT_EQ(top.delete_value("DisablePowerOff"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(top.get_dword("DisablePowerOff", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesRootOverlaysTheUserOnTheMachine) {
  RegKey machine;
  RegKey user;
  ASSERT_EQ(machine.create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared"), ERROR_SUCCESS);
  ASSERT_EQ(machine.set_string("Both", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(machine.set_string("MachineOnly", "machine"), ERROR_SUCCESS);
  // The user's key has the same name in other letter case, so the view must merge the two.
  ASSERT_EQ(user.create(HKEY_CURRENT_USER, "Software\\Classes\\shared"), ERROR_SUCCESS);
  ASSERT_EQ(user.set_string("Both", "user"), ERROR_SUCCESS);
  RegKey scratch;
  ASSERT_EQ(scratch.create(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly"), ERROR_SUCCESS);
  ASSERT_EQ(scratch.create(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID"), ERROR_SUCCESS);

  RegKey view;
  ASSERT_EQ(view.open(HKEY_CLASSES_ROOT, "SHARED", KEY_ALL_ACCESS), ERROR_SUCCESS);
  std::string text;
  // Where both hives hold a value, the user's wins.
  EXPECT_EQ(view.get_string("Both", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "user");
  EXPECT_EQ(view.get_string("MachineOnly", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "machine");
  // The merged value list shows each name once.
  EXPECT_EQ(values(view), (std::vector<std::string>{"Both", "MachineOnly"}));
  // AppID exists only in the machine's hive and UserOnly only in the user's. Shared exists in both
  // and is listed in the user's spelling.
  EXPECT_EQ(subkeys(RegKey(HKEY_CLASSES_ROOT)), (std::vector<std::string>{"AppID", "shared", "UserOnly"}));

  // Writes go to the user's key where it exists, else to the machine's.
  ASSERT_EQ(view.set_string("MachineOnly", "now user"), ERROR_SUCCESS);
  EXPECT_EQ(machine.get_string("MachineOnly", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "machine");
  EXPECT_EQ(user.get_string("MachineOnly", text), ERROR_SUCCESS);
  EXPECT_EQ(text, "now user");

  // New keys go to the machine unless only the user's hive holds the path.
  RegKey app;
  // AppID exists only in the machine's hive, so the new key is made there.
  ASSERT_EQ(app.create(HKEY_CLASSES_ROOT, "AppID\\{11111111-2222-3333-4444-555555555555}"), ERROR_SUCCESS);
  ASSERT_EQ(app.set_string("", "MK900"), ERROR_SUCCESS);
  EXPECT_EQ(scratch.open(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID\\{11111111-2222-3333-4444-555555555555}"),
            ERROR_SUCCESS);
  // UserOnly exists only in the user's hive, so the new key follows it there.
  ASSERT_EQ(app.create(HKEY_CLASSES_ROOT, "UserOnly\\CLSID"), ERROR_SUCCESS);
  EXPECT_EQ(scratch.open(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly\\CLSID"), ERROR_SUCCESS);

  // A delete through the view removes the key from both hives.
  EXPECT_EQ(RegKey(HKEY_CLASSES_ROOT).delete_key("Shared"), ERROR_SUCCESS);
  EXPECT_EQ(scratch.open(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(scratch.open(HKEY_CURRENT_USER, "Software\\Classes\\Shared"), ERROR_FILE_NOT_FOUND);
  // The view handle's key is gone from both hives, so reads through it report ERROR_KEY_DELETED.
  EXPECT_EQ(view.get_string("Both", text), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, RejectsMalformedInputWithErrorCodes) {
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\Test"), ERROR_SUCCESS);
  RegKey sub;
  // The limits are 255 characters for a key name and 16383 for a value name, so both of these are
  // accepted.
  EXPECT_EQ(sub.create(key, std::string(255, 'k')), ERROR_SUCCESS);
  EXPECT_EQ(key.set_dword(std::string(16383, 'v'), 1), ERROR_SUCCESS);

  // The paths tested are a name one over the limit, an empty component, a leading backslash, an
  // embedded NUL and a byte that is not valid UTF-8. Only the size is printed, because these paths
  // may not print cleanly.
  for (const std::string& path : {std::string(256, 'k'), std::string("a\\\\b"), std::string("\\a"),
                                  std::string("a\0b", 3), std::string("bad\xFFutf8")}) {
    EXPECT_EQ(sub.create(key, path), ERROR_INVALID_PARAMETER) << path.size();
    EXPECT_EQ(sub.open(key, path), ERROR_INVALID_PARAMETER) << path.size();
  }
  EXPECT_EQ(key.set_dword(std::string(16384, 'v'), 1), ERROR_INVALID_PARAMETER);
  DWORD dword = 0;
  EXPECT_EQ(key.get_dword(std::string(16384, 'v'), dword), ERROR_INVALID_PARAMETER);

  const BYTE three[3] = {1, 2, 3};
  // A DWORD needs 4 bytes and a QWORD 8.
  EXPECT_EQ(key.set_value("d", REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.set_value("q", REG_QWORD, three, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.set_value("s", REG_SZ, three, 3), ERROR_INVALID_PARAMETER);  // half a UTF-16 unit
  const char16_t lone_surrogate[] = {0xD800, 0};
  EXPECT_EQ(key.set_value("s", REG_SZ, reinterpret_cast<const BYTE*>(lone_surrogate), 4), ERROR_INVALID_PARAMETER);
  // 99 is not a defined registry type.
  EXPECT_EQ(key.set_value("x", 99, three, 3), ERROR_INVALID_PARAMETER);
  // The size is nonzero but there is no data.
  EXPECT_EQ(key.set_value("x", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.set_string("s", std::string("a\0b", 3)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.set_string("s", "text", REG_DWORD), ERROR_INVALID_PARAMETER);
  // An empty element would end the list early, since the stored form ends with an empty string.
  EXPECT_EQ(key.set_multi_string("m", {"a", ""}), ERROR_INVALID_PARAMETER);

  // Typed reads of another type.
  ASSERT_EQ(key.set_string("text", "12"), ERROR_SUCCESS);
  // Typed reads of a value of another type fail with ERROR_UNSUPPORTED_TYPE. The 16383-character
  // name holds the DWORD written at 864.
  EXPECT_EQ(key.get_dword("text", dword), ERROR_UNSUPPORTED_TYPE);
  std::string text;
  ULONGLONG qword = 0;
  std::vector<std::string> list;
  EXPECT_EQ(key.get_string(std::string(16383, 'v'), text), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.get_qword(std::string(16383, 'v'), qword), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(key.get_multi_string("text", list), ERROR_UNSUPPORTED_TYPE);

  // Rights of the handle.
  RegKey reader;
  ASSERT_EQ(reader.open(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ), ERROR_SUCCESS);
  // A KEY_READ handle may not write or delete values, or create new subkeys.
  EXPECT_EQ(reader.set_dword("x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reader.delete_value("text"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sub.create(reader, "New"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sub.create(reader, std::string(255, 'k')), ERROR_SUCCESS);  // opening an existing key needs no right
  RegKey query_only;
  // A KEY_QUERY_VALUE handle may read values but not list subkeys.
  ASSERT_EQ(query_only.open(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_QUERY_VALUE), ERROR_SUCCESS);
  std::string name;
  EXPECT_EQ(query_only.enum_key(0, name), ERROR_ACCESS_DENIED);
  EXPECT_EQ(query_only.get_string("text", text), ERROR_SUCCESS);
}

TEST(RegistryRoots, EachRootHasItsOwnRegistryAndKeysStayWithTheirs) {
  // This test makes its own roots instead of using the fixture, so that it can nest two of them.
  platform::testing::TempRoot first;
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\Halvorn"), ERROR_SUCCESS);
  {
    platform::testing::TempRoot second;
    RegKey probe;
    // The inner root does not see the outer root's keys.
    EXPECT_EQ(probe.open(HKEY_LOCAL_MACHINE, "Software\\Halvorn"), ERROR_FILE_NOT_FOUND);
    // An open key keeps writing to the registry it was opened in.
    ASSERT_EQ(key.set_dword("DisablePowerOff", 1), ERROR_SUCCESS);
  }
  RegKey again;
  ASSERT_EQ(again.open(HKEY_LOCAL_MACHINE, "Software\\Halvorn"), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(again.get_dword("DisablePowerOff", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
}

// Each thread creates its own subkey and writes 40 values to it, stopping at its first failure.
// Each thread writes only its own slot of `failures`.
TEST_F(RegistryTest, ThreadsShareTheProcessConnection) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 40;
  RegKey key;
  ASSERT_EQ(key.create(HKEY_CURRENT_USER, "Software\\Threads"), ERROR_SUCCESS);
  std::vector<LONG> failures(kThreads, ERROR_SUCCESS);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites && failures[t] == ERROR_SUCCESS; ++i) {
        RegKey sub;
        failures[t] = sub.create(key, "T" + std::to_string(t));
        if (failures[t] == ERROR_SUCCESS) failures[t] = sub.set_dword("v" + std::to_string(i), i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<LONG>(kThreads, ERROR_SUCCESS));
  // One subkey per thread, so no create was lost or doubled.
  EXPECT_EQ(subkeys(key).size(), static_cast<size_t>(kThreads));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 150;
  RegKey key;
  ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "Software\\Shared"), ERROR_SUCCESS);  // the parent holds a connection

  int go[2];
  // A start gate: a read on the pipe returns 0 only once every write end is closed. Each child
  // closes its own copy, so both children go when the parent closes its end.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    children.push_back(start_child([&, child] {
      ::close(go[1]);
      char byte;
      if (::read(go[0], &byte, 1) != 0) return false;  // both start when the parent closes the pipe
      for (int i = 0; i < kWrites; ++i) {
        RegKey sub;
        const std::string index = std::to_string(i);
        // Each child writes 150 subkeys under its own P key. It also reopens the shared key every
        // round to add a value there, so both children write the same key.
        if (sub.create(HKEY_LOCAL_MACHINE, "Software\\Shared\\P" + std::to_string(child) + "\\" + index) != 0) {
          return false;
        }
        RegKey shared;
        if (shared.open(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_SET_VALUE) != 0) return false;
        if (shared.set_dword("c" + std::to_string(child) + "_" + index, static_cast<DWORD>(i)) != 0) return false;
      }
      return true;
    }));
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);

  // 2 × 150 = 300 values, one from each write of each child.
  EXPECT_EQ(values(key).size(), 2u * kWrites);
  for (int child = 0; child < 2; ++child) {
    RegKey sub;
    ASSERT_EQ(sub.open(key, "P" + std::to_string(child)), ERROR_SUCCESS);
    EXPECT_EQ(subkeys(sub).size(), static_cast<size_t>(kWrites));
    DWORD value = 0;
    // The uppercase "C" also checks case-insensitive lookup. The last value must be 149.
    EXPECT_EQ(key.get_dword("C" + std::to_string(child) + "_" + std::to_string(kWrites - 1), value), ERROR_SUCCESS);
    EXPECT_EQ(value, static_cast<DWORD>(kWrites - 1));
  }
}

TEST_F(RegistryTest, AKilledWriterLosesNothingItCommitted) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The child reports each index only after set_dword returned success, then writes on until it is
  // killed.
  const pid_t pid = start_child([&] {
    ::close(report[0]);
    RegKey key;
    if (key.create(HKEY_LOCAL_MACHINE, "Software\\Crash") != 0) return false;
    for (DWORD i = 0;; ++i) {
      if (key.set_dword("v" + std::to_string(i), i) != 0) return false;
      if (::write(report[1], &i, sizeof i) != sizeof i) return false;
    }
  });
  ::close(report[1]);
  DWORD last = 0;
  // After 50 full reports, `last` is an index the child had confirmed as written.
  for (int n = 0; n < 50; ++n) ASSERT_EQ(::read(report[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  ::kill(pid, SIGKILL);
  // 128 + SIGKILL, as wait_child encodes a signal death.
  EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
  ::close(report[0]);

  RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "Software\\Crash", KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Every confirmed value from 0 to `last` must still be readable after the kill.
  for (DWORD i = 0; i <= last; ++i) {
    DWORD value = ~0u;
    ASSERT_EQ(key.get_dword("v" + std::to_string(i), value), ERROR_SUCCESS) << i;
    EXPECT_EQ(value, i);
  }
  // The registry still accepts writes after its writer died mid-stream.
  EXPECT_EQ(key.set_dword("after", 1), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AForkedChildOpensItsOwnConnection) {
  RegKey inherited;
  ASSERT_EQ(inherited.create(HKEY_LOCAL_MACHINE, "Software\\Fork"), ERROR_SUCCESS);
  const pid_t pid = start_child([&] {
    DWORD value = 0;
    // The handle copied into the forked child reports ERROR_INVALID_HANDLE there, so the child
    // must open its own key.
    if (inherited.get_dword("x", value) != ERROR_INVALID_HANDLE) return false;
    RegKey own;
    return own.open(HKEY_LOCAL_MACHINE, "Software\\Fork", KEY_SET_VALUE) == 0 && own.set_dword("x", 5) == 0;
  });
  ASSERT_EQ(wait_child(pid), 0);
  DWORD value = 0;
  // The parent's handle still works after the fork and sees the child's write of 5.
  EXPECT_EQ(inherited.get_dword("x", value), ERROR_SUCCESS);
  EXPECT_EQ(value, 5u);
}

}  // namespace
