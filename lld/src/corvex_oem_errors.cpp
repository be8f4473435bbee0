// The binding's error vocabulary: the command driver's status byte as a
// driver status code, the driver status code as this library's result code,
// and the texts of those codes.
#include <algorithm>
#include <iterator>

#include "lld/corvex_oem.h"

namespace {

struct StatusByteRange {
  BYTE first;
  BYTE last;
  DWORD driver_status;
};

constexpr StatusByteRange kStatusBytes[] = {
    {0, 0, 0},        {3, 3, 2019},     {129, 129, 2019}, {4, 5, 2024},     {10, 10, 2008},   {179, 179, 2008},
    {103, 103, 2013}, {104, 104, 2014}, {105, 105, 2015}, {116, 120, 2005}, {127, 127, 2006}, {150, 150, 2000},
    {159, 159, 2010}, {162, 162, 2001}, {164, 164, 2009}, {178, 178, 2007}, {187, 187, 3101}, {253, 253, 2033},
};

struct DriverCodeRange {
  DWORD first;
  DWORD last;
  DWORD lld_error;
};

// 2000 is the driver's busy answer (status byte 150): another process's
// page holds the scanner, or the driver's wait for the device's lock ran
// out while another process used it. The scanner is there and answers: it
// is in use (32776), which callers wait out, not a lost connection.
constexpr DriverCodeRange kDriverCodes[] = {
    {0, 0, 0},        {2000, 2000, 32776}, {2001, 2004, 0x8000}, {2019, 2019, 0x8000}, {2023, 2023, 0x8000},
    {2005, 2005, 15}, {2006, 2006, 26},    {2007, 2007, 40},     {2008, 2008, 50},     {2009, 2009, 32779},
    {2010, 2010, 31}, {2011, 2012, 36},    {2013, 2013, 2},      {2029, 2029, 2},      {2014, 2014, 4},
    {2026, 2026, 4},  {2028, 2028, 4},     {2030, 2030, 4},      {2015, 2015, 7},      {2022, 2022, 61},
    {2024, 2024, 35}, {2027, 2027, 10},    {3101, 3101, 10},     {2033, 2033, 67},
};
constexpr DWORD kLLDErrorUnknown = 1;

struct ErrorText {
  DWORD lld_error;
  const char16_t* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, u"No Error"},
    {0x8000, u"Cannot connect to the scanner."},
    {15, u"The wrong parameter has been passed to the called function."},
    {26, u"The LLD cannot allocate enough memory to complete the operation."},
    {40, u"The scanner lamp cannot be turned on."},
    {50, u"The scanner is locked."},
    {32779, u"The scanner lamp is warming up."},
    {31, u"The scan has been canceled by the user or by an application command."},
    {36, u"A Read/Write operation to DRAM failed."},
    {2, u"An item is jammed in the scanner."},
    {4, u"The ADF cover is open."},
    {7,
     u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
     u"scanning."},
    {61, u"An error occured while scanning a long document."},
    {35, u"Write NVM operation failed."},
    {10, u"Multiple pages were fed through the ADF at one time."},
    {67, u"The item has been fed through at too great of an angle."},
};
constexpr char16_t kUnknownErrorText[] = u"Unknown Error";

}  // namespace

DWORD CCorvexOEM::MapStatusByte(BYTE status) {
  const auto* row = std::find_if(std::begin(kStatusBytes), std::end(kStatusBytes),
                                 [status](const StatusByteRange& r) { return status >= r.first && status <= r.last; });
  return row != std::end(kStatusBytes) ? row->driver_status : kDriverStatusUnknown;
}

DWORD CCorvexOEM::MapDriverCode(DWORD driver_status) {
  const auto* row = std::find_if(
      std::begin(kDriverCodes), std::end(kDriverCodes),
      [driver_status](const DriverCodeRange& r) { return driver_status >= r.first && driver_status <= r.last; });
  return row != std::end(kDriverCodes) ? row->lld_error : kLLDErrorUnknown;
}

const char16_t* CCorvexOEM::GetEngineErrorText(DWORD lld_error) {
  const auto* row = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                                 [lld_error](const ErrorText& t) { return t.lld_error == lld_error; });
  return row != std::end(kErrorTexts) ? row->text : kUnknownErrorText;
}
