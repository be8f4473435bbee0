// The raster-block transfer components through which image data and its
// descriptions travel between a client and the scanner service, served by
// the in-process library libmk900transfer.so (registered with threading
// model "Both").
//
// - VBuffer: one named file mapping. Creating a name that exists opens that
//   mapping with its own size, as named mappings do.
// - RasterBlocks: a ring of equal blocks inside a VBuffer, with one current
//   block, whose values it also answers as a RasterBlock. The producer (the
//   side that fills) attaches to the ring and fills its current block; the
//   block is handed to the consumer when the producer moves on (NextBlock)
//   or lets the object go. The consumer steps through filled blocks in
//   order, reads them in place and frees them. The ring's geometry is read
//   once, when the object allocates or attaches, and checked against the
//   mapping's real size; all views of the mapping are guarded (see
//   platform/file_mapping.h), and the VBuffer reports a lost one.
// - RasterBlock: the 25 32-bit values of one block; also a stand-alone
//   descriptor class.
//
// Methods sit in fixed slots (QueryInterface is slot 0, the first method
// after IDispatch slot 7). Slots marked reserved answer E_NOTIMPL. Methods
// past the published slots are this library's own. A view or buffer method
// given a null out pointer answers E_POINTER; a RasterBlocks method that
// needs a ring before Allocate or Attach answers E_UNEXPECTED.
#pragma once

#include "platform/com_interfaces.h"

// {C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}
inline constexpr CLSID CLSID_VBuffer{0xC289EC9A, 0x8AE8, 0x4068, {0x8D, 0xF3, 0xD4, 0x5B, 0xE3, 0x83, 0xF8, 0xFD}};
// {9CE93572-5035-42B7-8CA1-167896CFF395}
inline constexpr IID IID_IVBuffer{0x9CE93572, 0x5035, 0x42B7, {0x8C, 0xA1, 0x16, 0x78, 0x96, 0xCF, 0xF3, 0x95}};
// {27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}
inline constexpr IID IID_IVBufferName{0x27A951DB, 0xDDA0, 0x4EC8, {0x9C, 0xA7, 0xB5, 0xA1, 0xD4, 0x44, 0x89, 0x7D}};
// {8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F}
inline constexpr CLSID CLSID_RasterBlocks{0x8B4AE5ED, 0x4BC2, 0x4F21, {0x8B, 0xCC, 0x75, 0xB6, 0x6F, 0x8F, 0x95, 0x4F}};
// {2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}
inline constexpr IID IID_IRasterBlocks{0x2F15DFE8, 0x4E39, 0x42D9, {0x9E, 0xEA, 0x9B, 0x3E, 0x28, 0x11, 0xEF, 0x50}};
// {74C40AE0-274B-49AF-99BA-F3DFCC744A8D}
inline constexpr IID IID_IRasterBlock{0x74C40AE0, 0x274B, 0x49AF, {0x99, 0xBA, 0xF3, 0xDF, 0xCC, 0x74, 0x4A, 0x8D}};
// The stand-alone RasterBlock Descriptor.
// {1760550B-E0AB-45DD-89F8-CC018A39AB61}
inline constexpr CLSID CLSID_RasterBlockDescriptor{
    0x1760550B, 0xE0AB, 0x45DD, {0x89, 0xF8, 0xCC, 0x01, 0x8A, 0x39, 0xAB, 0x61}};

inline constexpr char kTransferLibraryFile[] = "libmk900transfer.so";

class IVBuffer : public IDispatch {
 public:
  virtual HRESULT GetName(BSTR* name) = 0;  // 7
  // The existing mapping of that name; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
  // when there is none. A buffer opened again keeps the pages it mapped
  // when the name still gives the same object (see Close).
  virtual HRESULT Open(BSTR name) = 0;  // 8
  // A new zero-filled mapping of `size` bytes (> 0, else E_INVALIDARG) that
  // only this process's user and the service's may open (the root's owner;
  // for the root's owner, the user whose call it runs). Never an existing
  // one: HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when the name is taken, so
  // a buffer's name needs a part no other user can guess.
  virtual HRESULT Create(ULONGLONG size, BSTR name) = 0;  // 9
  virtual HRESULT Reserved10() = 0;
  // `count` (> 0) writable bytes from `offset`; a null view when they do not
  // lie inside the mapping or a view was lost. Views point into one guarded
  // view of the whole mapping that the buffer keeps.
  virtual HRESULT Map(ULONGLONG offset, ULONGLONG count, BYTE** view) = 0;  // 11
  // E_INVALIDARG for a pointer this buffer did not give.
  virtual HRESULT Unmap(BYTE* view) = 0;         // 12
  virtual HRESULT GetSize(ULONGLONG* size) = 0;  // 13

  // The user id of the mapping's creator.
  virtual HRESULT GetOwner(DWORD* user_id) = 0;  // 14
  // TRUE once any view of this object, its ring's included, was lost to the
  // mapping's file being shrunk.
  virtual HRESULT GetViewLost(BOOL* lost) = 0;  // 15
  // Lets go of the mapping but keeps the buffer's view of it, which does
  // not keep the mapping alive: until Open, Map gives null and views given
  // before stay valid. A server keeps a client's buffer so between calls,
  // without holding it, and opens it by name again at the next call.
  virtual HRESULT Close() = 0;  // 16

 protected:
  ~IVBuffer() = default;
};

// The name of a VBuffer, as a ring's buffer answers it.
class IVBufferName : public IDispatch {
 public:
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT GetBufferName(BSTR* name) = 0;  // 17

 protected:
  ~IVBufferName() = default;
};

class IRasterBlock : public IDispatch {
 public:
  virtual HRESULT GetCompression(LONG* value) = 0;  // 7
  virtual HRESULT SetCompression(LONG value) = 0;   // 8
  virtual HRESULT GetPixels(LONG* value) = 0;
  virtual HRESULT SetPixels(LONG value) = 0;  // 10
  virtual HRESULT GetInterleave(LONG* value) = 0;
  virtual HRESULT SetInterleave(LONG value) = 0;  // 12
  virtual HRESULT GetAlignment(LONG* value) = 0;
  virtual HRESULT SetAlignment(LONG value) = 0;  // 14
  virtual HRESULT GetLineOrder(LONG* value) = 0;
  virtual HRESULT SetLineOrder(LONG value) = 0;  // 16
  virtual HRESULT GetPixelOrder(LONG* value) = 0;
  virtual HRESULT SetPixelOrder(LONG value) = 0;  // 18
  virtual HRESULT GetPixelGender(LONG* value) = 0;
  virtual HRESULT SetPixelGender(LONG value) = 0;  // 20
  virtual HRESULT GetBitOrder(LONG* value) = 0;
  virtual HRESULT SetBitOrder(LONG value) = 0;  // 22
  virtual HRESULT GetBytesPerLine(LONG* value) = 0;
  virtual HRESULT SetBytesPerLine(LONG value) = 0;  // 24
  virtual HRESULT GetPage(LONG* value) = 0;
  virtual HRESULT SetPage(LONG value) = 0;  // 26
  virtual HRESULT GetImage(LONG* value) = 0;
  virtual HRESULT SetImage(LONG value) = 0;  // 28
  virtual HRESULT GetSide(LONG* value) = 0;
  virtual HRESULT SetSide(LONG value) = 0;  // 30
  virtual HRESULT GetLineOffset(LONG* value) = 0;
  virtual HRESULT SetLineOffset(LONG value) = 0;  // 32
  virtual HRESULT GetNumberOfLines(LONG* value) = 0;
  virtual HRESULT SetNumberOfLines(LONG value) = 0;  // 34
  virtual HRESULT GetLeft(LONG* value) = 0;
  virtual HRESULT SetLeft(LONG value) = 0;  // 36
  virtual HRESULT GetTop(LONG* value) = 0;
  virtual HRESULT SetTop(LONG value) = 0;  // 38
  virtual HRESULT GetWidth(LONG* value) = 0;
  virtual HRESULT SetWidth(LONG value) = 0;  // 40
  virtual HRESULT GetLength(LONG* value) = 0;
  virtual HRESULT SetLength(LONG value) = 0;  // 42
  virtual HRESULT GetXResolution(LONG* value) = 0;
  virtual HRESULT SetXResolution(LONG value) = 0;  // 44
  virtual HRESULT GetYResolution(LONG* value) = 0;
  virtual HRESULT SetYResolution(LONG value) = 0;  // 46
  virtual HRESULT GetErrorCode(LONG* value) = 0;
  virtual HRESULT SetErrorCode(LONG value) = 0;  // 48
  virtual HRESULT GetBoundary(LONG* value) = 0;
  virtual HRESULT SetBoundary(LONG value) = 0;  // 50
  virtual HRESULT Reserved51() = 0;
  // Copies the 25 values of `other` into this block.
  virtual HRESULT CopyFrom(IRasterBlock* other) = 0;  // 52
  virtual HRESULT GetBitsPerPixel(LONG* value) = 0;
  virtual HRESULT SetBitsPerPixel(LONG value) = 0;  // 54
  // The block's metadata document, kept in this object's memory (a null
  // BSTR when none was set).
  virtual HRESULT GetMetadata(BSTR* text) = 0;  // 55
  virtual HRESULT SetMetadata(BSTR text) = 0;   // 56
  virtual HRESULT GetLinesPerSide(LONG* value) = 0;
  virtual HRESULT SetLinesPerSide(LONG value) = 0;  // 58
  virtual HRESULT GetSideOrder(LONG* value) = 0;
  virtual HRESULT SetSideOrder(LONG value) = 0;  // 60

 protected:
  ~IRasterBlock() = default;
};

class IRasterBlocks : public IDispatch {
 public:
  // A ring of `count` blocks of `block_size` bytes (both > 0, else
  // E_INVALIDARG) in the object's VBuffer, or, when it has none, in a new
  // one under a fresh unique name.
  virtual HRESULT Allocate(ULONGLONG block_size, ULONG count) = 0;  // 7
  virtual HRESULT Reserved8() = 0;
  // S_OK when the current block is free to be filled; S_FALSE when it is
  // still filled (the ring is full).
  virtual HRESULT CurrentBlockReady() = 0;  // 9
  // Hands the current block to the consumer and makes the next one current:
  // S_OK when it is free, S_FALSE when it is still filled.
  virtual HRESULT NextBlock() = 0;  // 10
  virtual HRESULT Reserved11() = 0;
  // `count` (> 0) writable bytes of the current block from `offset`; a null
  // view when they do not lie inside the block.
  virtual HRESULT MapBlock(ULONGLONG offset, ULONGLONG count, BYTE** view) = 0;  // 12
  virtual HRESULT UnmapBlock(BYTE* view) = 0;                                    // 13
  virtual HRESULT GetBuffer(IUnknown** buffer) = 0;                              // 14
  // Takes the ring that a VBuffer of this library holds; E_INVALIDARG for
  // another object or a ring whose header fails the checks.
  virtual HRESULT Attach(IUnknown* buffer) = 0;       // 15
  virtual HRESULT GetBlockSize(ULONGLONG* size) = 0;  // 16
  virtual HRESULT GetDataSize(ULONGLONG* size) = 0;   // 17
  // E_INVALIDARG above the block size.
  virtual HRESULT SetDataSize(ULONGLONG size) = 0;  // 18
  virtual HRESULT Reserved19() = 0;
  // The boundary the current block reached: 1 more data of this image, 2
  // end of an image with the other side to follow, 3 end of a page, 6 end of
  // the job.
  virtual HRESULT SetRingBoundary(LONG boundary) = 0;  // 20
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  // Background data of the front and back side, copied into this object.
  virtual HRESULT SetFrontBackground(const BYTE* data, ULONG count) = 0;  // 23
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT SetBackBackground(const BYTE* data, ULONG count) = 0;  // 26

  // The consumer's side: makes the oldest filled block current (S_OK), or
  // answers S_FALSE when no block is filled.
  virtual HRESULT NextFilledBlock() = 0;  // 27
  // Frees the current filled block for the producer (S_FALSE when it is not
  // filled) and drops its metadata document.
  virtual HRESULT FreeBlock() = 0;                      // 28
  virtual HRESULT GetRingBoundary(LONG* boundary) = 0;  // 29
  // The background data given to SetFrontBackground (side 0) or
  // SetBackBackground (side 1); valid until it is set again or the object
  // goes.
  virtual HRESULT GetBackground(LONG side, const BYTE** data, ULONG* count) = 0;  // 30

  // The consumer's side while a producer (in any process) fills the ring:
  // makes the next filled block current (S_OK), sleeping until the producer
  // hands it on, at most `timeout_ms` milliseconds (then S_FALSE). The
  // first call looks for the oldest filled block, later ones take the block
  // after the one taken before, so blocks come in order however the
  // producer runs; only this call steps a consumer that uses it.
  virtual HRESULT WaitFilledBlock(ULONG timeout_ms) = 0;  // 31
  // The number of blocks in the ring.
  virtual HRESULT GetBlockCount(ULONG* count) = 0;  // 32

 protected:
  ~IRasterBlocks() = default;
};
