// The service program's registry scripts, applied by the registrar
// (platform/registrar.h) with the module's replacement maps:
// - the AppID script: APPID, HAL_NAME;
// - the class script: SHORT_NAME, INSTANCE_NUMBER, APPID, HAL_CLSID, TLB_ID,
//   MODULE (the full path, unquoted), QRM_HAL_CATEGORY_ID.
#pragma once

#include <string_view>

namespace mk900service {

inline constexpr std::string_view kAppIdScript = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '%HAL_NAME%'
    '%HAL_NAME%.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
})";

inline constexpr std::string_view kClassScript = R"(HKCR
{
  'QRMHAL%SHORT_NAME%Service.QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1' = s 'QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
  {
    CLSID = s '%HAL_CLSID%'
  }
  'QRMHAL%SHORT_NAME%Service.QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER%' = s 'QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
  {
    CLSID = s '%HAL_CLSID%'
    CurVer = s 'QRMHAL%SHORT_NAME%Service.QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1'
  }
  NoRemove CLSID
  {
    ForceRemove '%HAL_CLSID%' = s 'QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class'
    {
      val AppID = s '%APPID%'
      ProgID = s 'QRMHAL%SHORT_NAME%Service.QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1'
      VersionIndependentProgID = s 'QRMHAL%SHORT_NAME%Service.QRMHAL%SHORT_NAME%_%INSTANCE_NUMBER%'
      LocalServer32 = s '%MODULE%'
      TypeLib = s '%TLB_ID%'
      'Implemented Categories'
      {
        '%QRM_HAL_CATEGORY_ID%'
      }
    }
  }
})";

}  // namespace mk900service
