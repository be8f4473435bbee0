/*
 * Tests DispatchObject, which answers IDispatch from a static table of DispatchMethod entries.
 * Names map to DISPIDs by their position in the table, starting at 1, and match whatever their
 * case ("rESET" gives 2). No type information is offered. Invoke checks the id, the flags, the
 * argument count and named arguments before calling the entry's static function, which unpacks the
 * VARIANTs and calls the typed method. Calculator lives on the stack, so its reference counting is
 * a fixed stub.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class ICalculator : public IDispatch {
 public:
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~ICalculator() = default;
};

class Calculator final : public DispatchObject<ICalculator> {
 public:
  Calculator() : DispatchObject(kMethods) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  HRESULT Reset() override {
    ++resets;
    // S_FALSE lets the test see that Invoke passes the method's own HRESULT through.
    return S_FALSE;
  }
  int resets = 0;

 private:
  static HRESULT invoke_add(ICalculator& self, const DISPPARAMS& params, VARIANT* result) {
    const VARIANT& a = dispatch_argument(params, 0);
    const VARIANT& b = dispatch_argument(params, 1);
    if (a.vt != VT_I4 || b.vt != VT_I4) return DISP_E_TYPEMISMATCH;
    LONG sum = 0;
    const HRESULT hr = self.Add(a.lVal, b.lVal, &sum);
    // The result is written only when the caller supplied one; the failure cases pass nullptr.
    if (result) result->vt = VT_I4, result->lVal = sum;
    return hr;
  }
  static HRESULT invoke_reset(ICalculator& self, const DISPPARAMS&, VARIANT*) { return self.Reset(); }
  // Table order fixes the ids: Add is 1, Reset is 2.
  static constexpr DispatchMethod<ICalculator> kMethods[] = {{u"Add", 2, invoke_add}, {u"Reset", 0, invoke_reset}};
};

TEST(DispatchObjectTest, NamesMethodsInTableOrderWithoutTypeInformation) {
  Calculator calculator;
  // count and info are seeded with other values so the test sees both overwritten.
  UINT count = 9;
  EXPECT_EQ(calculator.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&calculator);
  EXPECT_EQ(calculator.GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);

  struct Case {
    std::vector<LPCOLESTR> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  const Case cases[] = {
      {{u"Add"}, S_OK, {1}},
      {{u"rESET"}, S_OK, {2}},
      {{u"Subtract"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Add", u"a"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    // Seeded with 99 so every slot is seen written; the last case shows that a known name still
    // gets its id while the unknown one gets DISPID_UNKNOWN and the whole call fails.
    std::vector<DISPID> ids(c.names.size(), 99);
    auto names = c.names;
    EXPECT_EQ(calculator.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()),
              c.expected);
    EXPECT_EQ(ids, c.ids);
  }
  LPCOLESTR add = u"Add";
  DISPID id = 0;
  // Any riid other than IID_NULL is refused.
  EXPECT_EQ(calculator.GetIDsOfNames(IID_IUnknown, &add, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchObjectTest, InvokesTableEntriesWithCheckedArguments) {
  Calculator calculator;
  // Arguments go last first: Add(2, 40).
  VARIANT args[2];
  args[0].vt = VT_I4, args[0].lVal = 40;
  args[1].vt = VT_I4, args[1].lVal = 2;
  DISPPARAMS two{args, nullptr, 2, 0};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  DISPID named = 0;
  DISPPARAMS with_name{args, &named, 2, 1};
  VARIANT result;
  EXPECT_EQ(calculator.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
  EXPECT_EQ(calculator.Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(calculator.resets, 1);

  struct Case {
    DISPID id;
    WORD flags;
    DISPPARAMS* params;
    HRESULT expected;
  };
  // Ids 0 and 3 fall outside 1..2; a property get does not reach a method; the counts mismatch the
  // entries' 2 and 0; a named argument is refused; null params give E_INVALIDARG.
  const Case failures[] = {
      {0, DISPATCH_METHOD, &none, DISP_E_MEMBERNOTFOUND},
      {3, DISPATCH_METHOD, &none, DISP_E_MEMBERNOTFOUND},
      {2, DISPATCH_PROPERTYGET, &none, DISP_E_MEMBERNOTFOUND},
      {1, DISPATCH_METHOD, &none, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_METHOD, &two, DISP_E_BADPARAMCOUNT},
      {1, DISPATCH_METHOD, &with_name, DISP_E_NONAMEDARGS},
      {1, DISPATCH_METHOD, nullptr, E_INVALIDARG},
  };
  for (const Case& c : failures) {
    EXPECT_EQ(calculator.Invoke(c.id, IID_NULL, 0, c.flags, c.params, nullptr, nullptr, nullptr), c.expected) << c.id;
  }
  // resets still being 1 shows that no failing call reached a method.
  EXPECT_EQ(calculator.resets, 1);
  args[1].vt = VT_UI4;
  EXPECT_EQ(calculator.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &two, &result, nullptr, nullptr), DISP_E_TYPEMISMATCH);
}

}  // namespace
}  // namespace platform
