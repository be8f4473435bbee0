// The module-pipeline interfaces that the in-process scanner client offers
// beside IQRMHAL, and the pipeline host's interface that it calls back:
//
// - IQRMModule: a pipeline stage (Control, Configure, Produce). A host
//   configures the stage with a settings document and its own host object,
//   then asks it to fill raster payloads (RasterBlocks over a VBuffer, see
//   raster_transfer.h) one Produce at a time.
// - IQRMMemMgr: named shared-memory buffers made and freed by the scanner.
// - IQRMUIModule: the path of the scanner's configuration plug-in.
// - IQRMModuleHost: the host's side, asked by Produce whether the user
//   cancelled.
//
// All are based on IDispatch; their methods sit in fixed slots
// (QueryInterface is slot 0, the first method after IDispatch slot 7).
// Slots marked reserved are unused here and answer E_NOTIMPL where this
// system implements the interface.
#pragma once

#include <cstdint>

#include "platform/com_interfaces.h"

// {699829B9-C68F-4EC1-8F14-63AA81244094}
inline constexpr IID IID_IQRMModule{0x699829B9, 0xC68F, 0x4EC1, {0x8F, 0x14, 0x63, 0xAA, 0x81, 0x24, 0x40, 0x94}};
// {DD4462D5-8845-4260-AD64-3F6F4D726759}
inline constexpr IID IID_IQRMMemMgr{0xDD4462D5, 0x8845, 0x4260, {0xAD, 0x64, 0x3F, 0x6F, 0x4D, 0x72, 0x67, 0x59}};
// {2A03A99C-C197-40AF-8B87-78F308E56CED}
inline constexpr IID IID_IQRMUIModule{0x2A03A99C, 0xC197, 0x40AF, {0x8B, 0x87, 0x78, 0xF3, 0x08, 0xE5, 0x6C, 0xED}};
// {B3B5978A-710C-4353-88EF-89A74F41700A}
inline constexpr IID IID_IQRMModuleHost{0xB3B5978A, 0x710C, 0x4353, {0x88, 0xEF, 0x89, 0xA7, 0x4F, 0x41, 0x70, 0x0A}};

// The MK900's in-process client (libMK900IP.so): its class, the interface
// declared beside it (no methods of its own) and its type library's
// identity (there is no type library file; only its registry record).
// {1F7157E7-7D58-42C5-B3F4-3DA68574BAD5}
inline constexpr CLSID CLSID_QRMHALMK900InProc{
    0x1F7157E7, 0x7D58, 0x42C5, {0xB3, 0xF4, 0x3D, 0xA6, 0x85, 0x74, 0xBA, 0xD5}};
// {CACFA139-8654-4B59-B96E-8265674E357D}
inline constexpr IID IID_IQRMHALMK900InProc{
    0xCACFA139, 0x8654, 0x4B59, {0xB9, 0x6E, 0x82, 0x65, 0x67, 0x4E, 0x35, 0x7D}};
// {59137944-B432-4EF7-A327-2B358CDF4C46}
inline constexpr GUID LIBID_QRMHALMK900InProcLib{
    0x59137944, 0xB432, 0x4EF7, {0xA3, 0x27, 0x2B, 0x35, 0x8C, 0xDF, 0x4C, 0x46}};

inline constexpr char kInProcLibraryFile[] = "libMK900IP.so";
// The MK900's configuration plug-in, installed beside the in-process client.
inline constexpr char kConfigPanelLibraryFile[] = "libMK900QP.so";

class IQRMModule : public IDispatch {
 public:
  // The arguments and results of IQRMHAL::Control.
  virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;  // 7
  // Prepares the stage for the settings document `strSettings` (the
  // scanner's Settings document). `host` is the pipeline host (its
  // IQRMModuleHost is kept); a stage with a precursor is refused. `flags`
  // and `context` carry nothing this system uses; they are passed on
  // unchanged to a further stage.
  virtual HRESULT Configure(ULONG flags, IUnknown* modPrecursor, uintptr_t context, IUnknown* host,
                            BSTR strSettings) = 0;  // 8
  // Fills the raster payload `plData` (an object answering IRasterBlocks
  // and, optionally, IRasterBlock). S_OK can come before the end of the
  // page when the payload's ring is full: the host takes the filled blocks
  // and calls again until the payload's ring boundary is 3 (page) or 6 (job).
  virtual HRESULT Produce(IUnknown* plData) = 0;  // 9

 protected:
  ~IQRMModule() = default;
};

class IQRMMemMgr : public IDispatch {
 public:
  virtual HRESULT CreateMMFile(BSTR strName, LONG lReqSize) = 0;  // 7
  virtual HRESULT ReleaseMMFile(BSTR strName) = 0;                // 8

 protected:
  ~IQRMMemMgr() = default;
};

class IQRMUIModule : public IDispatch {
 public:
  // The full path of the scanner's configuration plug-in; the caller frees
  // it.
  virtual HRESULT DLLPath(BSTR* strDLLPath) = 0;  // 7

 protected:
  ~IQRMUIModule() = default;
};

class IQRMModuleHost : public IDispatch {
 public:
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  // *cancel := VARIANT_TRUE when the user asked to cancel the scan. A
  // failing result ends the stage's Produce with that result.
  virtual HRESULT GetCancelRequested(VARIANT_BOOL* cancel) = 0;  // 13

 protected:
  ~IQRMModuleHost() = default;
};

// The interface declared beside the in-process class; it has no methods
// of its own.
class IQRMHALMK900InProc : public IDispatch {
 protected:
  ~IQRMHALMK900InProc() = default;
};
