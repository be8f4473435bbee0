// The two concrete XML stores. Both behave the same; they differ only in the
// type of their output strings: MSXML6StoreSTL writes std::u16string,
// MSXML6StoreBSTR writes platform::Bstr (the owning BSTR wrapper that stands
// in for CComBSTR). Each logs under its own class name as feature.
//
//   MSXML6StoreSTL store;
//   if (store.LoadFromString(u"<Scanner><Mode>3</Mode></Scanner>") && store.Seek(u"/Scanner"))
//     int mode = store.GetValueInt(u"Mode", 0);
#pragma once

#include <string>

#include "common/xml_store_tmpl.h"
#include "platform/bstr.h"

class MSXML6StoreSTL : public MSXML6StoreTmpl<std::u16string, char16_t>, public MSXML6StoreBase {
 public:
  MSXML6StoreSTL() : CLogClientSet(u"MSXML6StoreSTL") {}
  ~MSXML6StoreSTL() override = default;

  void FormatInt(char16_t** buffer, int value) override;
  void AssignString(std::u16string& out, const platform::Bstr& wrapper) override;
  void StringToBstr(platform::Bstr& wrapper, const std::u16string& text) override;
  void CharsToBstr(platform::Bstr& wrapper, const char16_t* text) override;
  void FreeBuffer(char16_t** buffer) override;
  char16_t* GetChars(std::u16string& text, bool& must_free) override;
};

class MSXML6StoreBSTR : public MSXML6StoreTmpl<platform::Bstr, char16_t>, public MSXML6StoreBase {
 public:
  MSXML6StoreBSTR() : CLogClientSet(u"MSXML6StoreBSTR") {}
  ~MSXML6StoreBSTR() override = default;

  void FormatInt(char16_t** buffer, int value) override;
  void AssignString(platform::Bstr& out, const platform::Bstr& wrapper) override;
  void StringToBstr(platform::Bstr& wrapper, const platform::Bstr& text) override;
  void CharsToBstr(platform::Bstr& wrapper, const char16_t* text) override;
  void FreeBuffer(char16_t** buffer) override;
  char16_t* GetChars(platform::Bstr& text, bool& must_free) override;
};
