// CKelsor: the family-1 scanner class of the one OEM model. Its NVM block
// has the OEM layout (below), is read and written whatever the INQUIRY says
// of an NVM, and its edge values are written into the NVM by address.
#pragma once

#include "cmddriver/data_types.h"
#include "cmddriver/records.h"
#include "cmddriver/scanner.h"
#include "platform/types.h"

// The OEM NVM layout, 128 bytes: multi-byte fields big-endian on the device,
// host order in the caller's NvmData buffer. Bytes 0-71 are those of the
// core's NvmData; then PowerSupplyContol (72), RegionCode (73), CountryCode
// (74), a reserved byte, the four shipment edge values (76-83),
// PickRollerScanCount (84, 32-bit), MultiPageDetec (88), a reserved byte and
// ADFExtraLength (90). Bytes 92-127 are kept as they are.
class CKelsor : public CR2 {
 public:
  BOOL Read_NVM_Data(NvmData* data) override;
  BOOL Write_NVM_Data(NvmData* data, WORD dtq) override;
  BOOL Initialize_NVM(void* init) override;
  BOOL Send_Edge_Data(EdgeData* edge, BYTE ScanMethod) override;
};
