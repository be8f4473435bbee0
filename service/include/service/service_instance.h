// Which scanner instance an installed copy of the service program serves,
// derived from the program's own file path alone:
//   <folder>/MK900HS_<instance>_<digit>.exe
// - the service name is the file name without its last extension ("MK900HS"
//   when the path has no separator or the name no extension);
// - the digit (0-9) is the character right after the path's last "_" and
//   selects the row of the instance table: the one COM class and AppID the
//   copy exposes;
// - the instance is the four characters after the "_" before that one (in
//   a folder name too), naming the scanner's device-class key; with fewer
//   than four characters there the instance, the device key and the module
//   path stay empty.
// A path separator is "/" or, in Windows forms, "\".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace mk900service {

// One row of the instance table, the texts in the case they are registered in.
struct InstanceRow {
  std::u16string_view clsid;
  std::u16string_view appid;
};

inline constexpr std::array<InstanceRow, 10> kInstanceTable = {{
    {u"{FDFED25A-E92D-44a8-A6F7-7DA9DB90DB25}", u"{92AE975B-37B1-46c1-B992-C5A79598801D}"},
    {u"{521B0DD8-DCFA-41f2-88C1-14DDBBCBFEB5}", u"{CB50A93A-5C8B-4e26-A745-919DD146A87E}"},
    {u"{A2B1EB80-56FE-4e09-9FD3-ED592AD18B71}", u"{423621C7-987C-41a9-91C0-1F5E1D5FF7C6}"},
    {u"{5B36BF8A-F797-49f9-A41F-C86065821D7A}", u"{B354274B-765A-4238-9AAB-3C11A323764E}"},
    {u"{7BC78CA3-CCDB-4b11-B56A-D42B03E50AAC}", u"{7CD4AAAC-26E2-409a-A571-FA235791B5EF}"},
    {u"{32A4085A-FAAA-45f5-AF86-40DCB9D2AC7A}", u"{6C35AAA0-7E26-4ec9-8B40-AD0A0287F976}"},
    {u"{76229F73-5F9E-4eec-9220-F55EA77E8DD9}", u"{99545413-44AA-432d-B8AF-019E87D673FB}"},
    {u"{F371AEE8-7A88-40a8-8DFE-B6B2F2A95F6F}", u"{01D43482-EF36-432c-A3E4-B8380CD49258}"},
    {u"{270AF19A-6CA6-4548-97A4-2A42E5728050}", u"{E76282A8-E1CF-4149-BAC7-8DD6240060D8}"},
    {u"{FBD2D30D-8F38-4633-89BE-6123DC71B118}", u"{3AF130C9-BCC2-4d80-9B1B-925A808E9E8F}"},
}};

inline constexpr std::u16string_view kDefaultServiceName = u"MK900HS";
inline constexpr std::u16string_view kShortName = u"MK900";
inline constexpr std::u16string_view kLLDName = u"MK900LD.dll";
inline constexpr std::u16string_view kTlbId = u"{D47C5397-F195-43E8-B9C4-7CFD26EEB4F8}";
inline constexpr std::u16string_view kCategoryId = u"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}";
inline constexpr std::u16string_view kDeviceKeyPrefix =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";
// The longest program path taken, in characters, and the longest service name.
inline constexpr size_t kMaxProgramPath = 260;
inline constexpr size_t kMaxServiceName = 255;

struct ServiceInstance {
  std::u16string service_name{kDefaultServiceName};
  std::u16string hal_name;    // the file name without its extension, or empty
  std::u16string instance;    // "0003", or empty
  std::u16string device_key;  // under HKEY_LOCAL_MACHINE, or empty
  std::u16string module;      // the full path, unquoted, or empty
  int digit = -1;
  GUID clsid;
};

// The instance of the program at `path`; nullopt when the path has fewer
// than two "_" or no digit after the last one (the program then exits -1).
std::optional<ServiceInstance> derive_service_instance(std::u16string_view path);

}  // namespace mk900service
