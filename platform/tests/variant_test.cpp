/*
 * Tests the VARIANT and SAFEARRAY layer and the platform::Variant owner built on it. VariantClear
 * frees owned strings and arrays, releases dispatch pointers and rejects kinds the layer does not
 * handle. VariantCopy copies strings and arrays deeply and adds a reference for dispatch values.
 * platform::Variant wraps a VARIANT with copy, move, out and detach. The SafeArray tests cover
 * bounds, lock counting and unsupported element kinds.
 */
#include "platform/variant.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/dispatch.h"

namespace {

TEST(Variant, ClearFreesOwnedValuesAndRejectsUnknownKinds) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(VariantClear(&v), S_OK);  // the sanitizer reports a leak otherwise
  EXPECT_EQ(v.vt, VT_EMPTY);

  // A 16-byte vector with lower bound 0; clearing the variant must destroy the array as well.
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = 5;  // a double is not a kind this layer owns
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// A dispatch object that counts its references.
class Counted final : public platform::DispatchObject<IDispatch> {
 public:
  Counted() : DispatchObject({}) {}
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Release never deletes, because the object lives on the stack; the count is only checked.
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  // Starts at 1 for the test's own reference.
  ULONG references = 1;
};

TEST(Variant, ADispatchValueHoldsOneReference) {
  Counted object;
  VARIANT v;
  VARIANT copy;
  VariantInit(&copy);
  v.vt = VT_DISPATCH;
  v.pdispVal = &object;
  // Adds the reference that v holds, giving 2; the copy makes it 3, and clearing both variants
  // brings it back to 1.
  object.AddRef();
  EXPECT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_EQ(object.references, 3u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(object.references, 1u);
  v.vt = VT_DISPATCH;
  // Clearing a dispatch variant with a null pointer succeeds without any Release call.
  v.pdispVal = nullptr;
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, CopyIsDeep) {
  // The length 3 is given explicitly, so the copy must carry the embedded null and the third unit,
  // taking the length from the BSTR rather than a terminator.
  platform::Variant text(std::u16string_view(u"a\0b", 3));
  platform::Variant text_copy = text;
  ASSERT_EQ(text_copy.type(), VT_BSTR);
  // Different pointers prove the string was duplicated, not shared.
  EXPECT_NE(text_copy.get()->bstrVal, text.get()->bstrVal);
  EXPECT_EQ(platform::bstr_view(text_copy.get()->bstrVal), std::u16string_view(u"a\0b", 3));

  const BYTE bytes[] = {1, 2, 3};
  platform::Variant array = platform::Variant::from_bytes(bytes);
  platform::Variant array_copy;
  // Copy assignment into an empty owner; the array must be duplicated as well, as the pointer
  // check shows.
  array_copy = array;
  ASSERT_EQ(array_copy.type(), VT_ARRAY | VT_UI1);
  EXPECT_NE(array_copy.get()->parray, array.get()->parray);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array_copy.get()->parray, &data), S_OK);
  EXPECT_EQ(std::memcmp(data, bytes, 3), 0);
  EXPECT_EQ(SafeArrayUnaccessData(array_copy.get()->parray), S_OK);

  // Integers and a null BSTR copy as they are.
  platform::Variant big(LONGLONG{-1} << 40);
  // The temporary copy of a 64-bit integer keeps all its bits, including the high sign bits.
  EXPECT_EQ(platform::Variant(big).get()->llVal, LONGLONG{-1} << 40);
  VARIANT null_text{};
  null_text.vt = VT_BSTR;
  VARIANT copy;
  VariantInit(&copy);
  EXPECT_EQ(VariantCopy(&copy, &null_text), S_OK);
  // A null BSTR copies as null, not as a newly allocated empty string.
  EXPECT_EQ(copy.bstrVal, nullptr);
}

TEST(Variant, OwnerMovesDetachesAndFillsOutParameters) {
  platform::Variant a(ULONG{7});
  platform::Variant b = std::move(a);
  // The moved-from owner is left VT_EMPTY, so both owners can be destroyed without freeing the
  // value twice.
  EXPECT_EQ(a.type(), VT_EMPTY);
  EXPECT_EQ(b.get()->ulVal, 7u);

  platform::Variant out(std::u16string_view(u"old"));
  // out() frees the old string and hands over an empty VARIANT for a callee to fill.
  VARIANT* raw = out.out();
  EXPECT_EQ(raw->vt, VT_EMPTY);
  raw->vt = VT_I4;
  raw->lVal = -3;
  // detach hands the raw VARIANT to the caller, who then owns it, and leaves the owner empty.
  VARIANT handed = out.detach();
  EXPECT_EQ(out.type(), VT_EMPTY);
  EXPECT_EQ(handed.lVal, -3);
}

TEST(SafeArray, BoundsLocksAndUnsupportedKinds) {
  // Lower bound 5 and 10 elements, so the upper bound is 5 + 10 - 1 = 14.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 5, 10);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 14);
  // The vector has only dimension 1, so asking about dimension 2 is a bad index.
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(data)[9], 0);  // zeroed
  // AccessData locks the array, so destroying it is refused until the matching unaccess. An
  // unaccess with no lock left gives E_UNEXPECTED.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  // With zero elements the upper bound is the lower bound minus one: 0 - 1 = -1.
  EXPECT_EQ(upper, -1);
  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(empty, &copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);

  // Element kinds other than the tested byte vectors can be refused; VT_I4 gives no array.
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr);
}

}  // namespace
