// The data types of the core command set's READ(10) and SEND(10) blocks
// (byte 2 of the block) and the qualifiers (bytes 4 and 5) that are not the
// caller's. Data types that only one device family sends belong to that
// family's own header.
#pragma once

#include "platform/types.h"

// READ.
inline constexpr WORD kDataTypeImage = 0x00;
inline constexpr WORD kDataTypeCaliFormat = 0x60;
inline constexpr WORD kDataTypeCaliOneChannel = 0x61;     // calibration data, one channel
inline constexpr WORD kDataTypeCaliThreeChannels = 0x62;  // calibration data, three channels
inline constexpr WORD kDataTypeAccessories = 0x64;        // accessory and sheet-feeder status
inline constexpr WORD kDataTypeCaliDark = 0x66;           // raw dark calibration data
inline constexpr WORD kDataTypeNvm = 0x69;
inline constexpr WORD kDataTypeFlashInfo = 0x6A;
inline constexpr WORD kDataTypeFlashData = 0x6B;  // Reserved byte: the flash RAM type
inline constexpr WORD kDataTypeRawFormat = 0x70;
inline constexpr WORD kDataTypeRawData = 0x71;
inline constexpr WORD kDataTypeFirmwareStatus = 0x90;  // first pixel positions, after the raw-data format
inline constexpr WORD kDataTypeBackground = 0x9B;
inline constexpr WORD kDataTypeUltrasonicRaw = 0x9C;
inline constexpr WORD kDataTypeLedNumber = 0xA1;

// SEND.
inline constexpr WORD kDataTypeGamma = 0x81;  // qualifier: the channel
inline constexpr WORD kDataTypeShading = 0x82;
inline constexpr WORD kDataTypeColorMatrix = 0x83;
inline constexpr WORD kDataTypeNvmWrite = 0x85;     // qualifier: the caller's
inline constexpr WORD kDataTypeOpticalUnit = 0x88;  // carriage movement during shading calibration
inline constexpr WORD kDataTypeConcernArea = 0x8C;  // an ultrasonic sensor's concern area
inline constexpr WORD kDataTypeRawControl = 0x93;
// The two queued scan-length tunings: the first entry, then the second.
inline constexpr WORD kDataTypeTuningFirst = 0x96;
inline constexpr WORD kDataTypeTuningSecond = 0x95;
inline constexpr WORD kDataTypeStripColor = 0x97;  // qualifier: the strip colour
inline constexpr WORD kDataTypePowerSave = 0xA2;
inline constexpr WORD kDataTypeLedNumberSend = 0xA4;
inline constexpr WORD kDataTypeMultifeedReset = 0xA5;
inline constexpr WORD kDataTypeConvolution = 0xC3;
// The NVM address (2 bytes, big-endian) that the next NVM access by
// address starts at (families 1 and 4).
inline constexpr WORD kDataTypeNvmAddress = 0xD0;

// READ and SEND.
inline constexpr WORD kDataTypeJpegTables = 0x8B;  // luminance, then chrominance quantisation
inline constexpr WORD kDataTypeMultifeedData = 0x8D;
inline constexpr WORD kDataTypeLamp = 0xA0;  // READ: the lamp status; SEND: on or off

// The qualifier most READ data types carry.
inline constexpr WORD kDefaultReadDtq = 0x0A0D;
// The qualifier of the driver's own NVM block writes.
inline constexpr WORD kNvmDriverDtq = 0x14;
