/*
 * Helpers for the settings and control tests: TextAt parses a document into an XML store and reads
 * the first value at a path, and the UnderStream, UnderHardware and RangeSetting builders wrap a
 * fragment into a settings document. ControlTest::Send turns the input into a BSTR, calls Call on
 * the fixture's handle and takes ownership of any returned document. It then reads the numeric
 * error code from the reply's result document. Document and Reopen are built on Send, Close and
 * Open.
 */
#include "control_fixture.h"

#include "common/xml_store.h"
#include "platform/wide_string.h"

namespace lldtest {

std::u16string TextAt(const std::u16string& document, const char16_t* path) {
  MSXML6StoreSTL store;
  std::u16string text;
  if (!store.LoadFromString(document.c_str()) || !store.SeekRoot() || !store.GetValue(path, text)) return u"<none>";
  return text;
}

std::u16string UnderStream(const std::u16string& stream, const std::u16string& inner) {
  return u"<Scanner><DocumentSources><List><Item ID=\"Flatbed\" IsSet=\"true\"><ImageSources><List>"
         u"<Item ID=\"Front10\" IsSet=\"true\"><Streams><List><Item ID=\"" +
         stream + u"\" IsSet=\"true\">" + inner +
         u"</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

std::u16string UnderHardware(const std::u16string& inner) {
  return u"<Scanner><HardwareSettings>" + inner + u"</HardwareSettings></Scanner>";
}

std::u16string RangeSetting(const std::u16string& name, const std::u16string& value) {
  return u"<" + name + u"><Range><Value>" + value + u"</Value></Range></" + name + u">";
}

DWORD ControlTest::Send(DWORD code, const std::u16string& in, std::u16string* out, BYTE* pIn, size_t size_in) {
  platform::Bstr text(in);
  BSTR document = nullptr;
  const Reply reply = Call(handle_, code, text.get(), out ? &document : nullptr, pIn, size_in);
  platform::Bstr owned;
  // Attaching gives the returned BSTR to owned, so it is released when owned goes out of scope,
  // also when out is null and document stays nullptr.
  owned.attach(document);
  if (out) *out = owned.str();
  const std::u16string error = TextAt(reply.result, u"/Result/ErrorCode");
  EXPECT_NE(error, u"<none>") << platform::to_utf8(reply.result);
  return static_cast<DWORD>(std::stol(platform::to_utf8(error)));
}

std::u16string ControlTest::Document(DWORD code) {
  std::u16string out;
  EXPECT_EQ(Send(code, u"", &out), 0u) << std::hex << code;
  return out;
}

void ControlTest::Reopen() {
  ASSERT_TRUE(Close(handle_).ok);
  handle_ = Open();
  ASSERT_NE(handle_, nullptr);
}

}  // namespace lldtest
