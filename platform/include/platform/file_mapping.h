// Named file mappings: shared memory that one process creates with a size
// and others open by name, each mapping views of it. The size is recorded at
// creation; a view never reaches past it. The mapping exists while any
// process holds a handle or a plain view of it.
//
// A mapping lives in a file that another process may shrink (a client that
// truncates its own buffer while a server writes into it): an access to a
// plain view past the new end raises SIGBUS. A guarded view survives that:
// the fault maps private zero pages over the whole view, so the access
// completes, what was written there is gone, and the view reports lost().
// Faults outside guarded views go to the SIGBUS handler installed before.
//
// A guarded view also does not keep its mapping alive: a server may keep a
// client's buffer mapped between calls without keeping the object, or its
// name, from the client. Once the client's last handle goes, the name is
// free for a new object while the view still shows the old memory; the
// server tells the two apart by their identity().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/types.h"

namespace platform {

namespace detail {
class ObjectStorage;
}

enum class MapAccess { kRead, kReadWrite };

// Which object a mapping or view shows: the file that holds it and the size
// its creator gave. A name whose object ended and was made again gives
// another identity, since the old file lives on while any view shows it.
struct MappingIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  friend bool operator==(const MappingIdentity&, const MappingIdentity&) = default;
};

// One mapped view; unmapped when the object ends.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;

  bool valid() const { return data_ != nullptr; }
  explicit operator bool() const { return valid(); }
  std::byte* data() const { return data_; }
  size_t size() const { return size_; }
  // A guarded view whose file was shrunk under it: its memory no longer
  // belongs to the mapping. Always false for a plain view.
  bool lost() const;
  // The mapping the view shows; all zero for an empty view.
  const MappingIdentity& identity() const { return identity_; }

 private:
  friend class FileMapping;
  MappedView(void* base, size_t base_length, std::byte* data, size_t size,
             std::shared_ptr<detail::ObjectStorage> storage, int guard, const MappingIdentity& identity);
  void reset();

  void* base_ = nullptr;
  size_t base_length_ = 0;
  std::byte* data_ = nullptr;
  size_t size_ = 0;
  // Null for a guarded view, which does not keep the mapping.
  std::shared_ptr<detail::ObjectStorage> storage_;
  // The view's slot among the guarded ranges; -1 for a plain view.
  int guard_ = -1;
  MappingIdentity identity_;
};

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&&) noexcept;
  FileMapping& operator=(FileMapping&&) noexcept;

  // Creates a mapping of `size` bytes (> 0; ERROR_INVALID_PARAMETER
  // otherwise), zero-filled, or opens the existing one of that name: then the
  // last error is ERROR_ALREADY_EXISTS and the mapping keeps its own size.
  // ERROR_NOT_ENOUGH_MEMORY when the memory cannot be reserved.
  static FileMapping create(std::string_view name, uint64_t size);
  // Creates a new mapping of `size` bytes (> 0), zero-filled, that only this
  // process's user and the user `partner` may open (in a shared root the
  // group's other users cannot; the administrator always can). It never
  // opens an existing one: ERROR_ALREADY_EXISTS while a process holds a
  // mapping of that name, or when a file under it is another user's. For
  // buffers that carry one user's data between that user and a server.
  static FileMapping create_exclusive(std::string_view name, uint64_t size, uint32_t partner);
  // Opens an existing mapping; ERROR_FILE_NOT_FOUND when there is none.
  static FileMapping open(std::string_view name, MapAccess access);

  bool valid() const { return storage_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // The size its creator gave.
  uint64_t size() const;
  // The user id of the mapping's creator (the owner of the file that holds
  // it), so that a server can tell whose mapping a client named; kNoUser
  // when the object is empty.
  static constexpr uint32_t kNoUser = UINT32_MAX;
  uint32_t owner_uid() const;
  // All zero for an empty object.
  MappingIdentity identity() const;

  // Maps `length` bytes from `offset` (length 0: up to the end). Fails with
  // ERROR_INVALID_PARAMETER when the range leaves the mapping or is empty,
  // ERROR_ACCESS_DENIED for a writable view of a mapping opened for reading.
  MappedView map_view(MapAccess access, uint64_t offset = 0, uint64_t length = 0) const;
  // A writable view as map_view gives it, guarded against the file being
  // shrunk under it and not keeping the mapping alive (see above);
  // ERROR_NOT_ENOUGH_MEMORY when too many guarded views exist at once.
  MappedView map_guarded_view(uint64_t offset = 0, uint64_t length = 0) const;

 private:
  MappedView map(MapAccess access, uint64_t offset, uint64_t length, bool guarded) const;
  FileMapping(std::shared_ptr<detail::ObjectStorage> storage, MapAccess access);

  std::shared_ptr<detail::ObjectStorage> storage_;
  MapAccess access_ = MapAccess::kRead;
};

}  // namespace platform
