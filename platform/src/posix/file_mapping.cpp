#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "guarded_ranges.h"
#include "object_store.h"

namespace platform {

MappedView::MappedView(void* base, size_t base_length, std::byte* data, size_t size,
                       std::shared_ptr<detail::ObjectStorage> storage, int guard, const MappingIdentity& identity)
    : base_(base),
      base_length_(base_length),
      data_(data),
      size_(size),
      storage_(std::move(storage)),
      guard_(guard),
      identity_(identity) {}

MappedView::~MappedView() { reset(); }

MappedView::MappedView(MappedView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      base_length_(std::exchange(other.base_length_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      storage_(std::move(other.storage_)),
      guard_(std::exchange(other.guard_, -1)),
      identity_(std::exchange(other.identity_, {})) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    reset();
    base_ = std::exchange(other.base_, nullptr);
    base_length_ = std::exchange(other.base_length_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    storage_ = std::move(other.storage_);
    guard_ = std::exchange(other.guard_, -1);
    identity_ = std::exchange(other.identity_, {});
  }
  return *this;
}

bool MappedView::lost() const { return guard_ >= 0 && detail::guarded_range_lost(guard_); }

void MappedView::reset() {
  if (guard_ >= 0) detail::unguard_range(std::exchange(guard_, -1));
  if (base_ != nullptr) ::munmap(base_, base_length_);
  base_ = nullptr;
  base_length_ = 0;
  data_ = nullptr;
  size_ = 0;
  storage_.reset();
  identity_ = {};
}

FileMapping::FileMapping(std::shared_ptr<detail::ObjectStorage> storage, MapAccess access)
    : storage_(std::move(storage)), access_(access) {}
FileMapping::~FileMapping() = default;
FileMapping::FileMapping(FileMapping&&) noexcept = default;
FileMapping& FileMapping::operator=(FileMapping&&) noexcept = default;

namespace {

// The data must also fit the file's offsets beside the header.
bool size_valid(uint64_t size) {
  if (size > 0 && size <= static_cast<uint64_t>(INT64_MAX) - detail::ObjectStorage::kDataOffset) return true;
  set_last_error(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

FileMapping FileMapping::create(std::string_view name, uint64_t size) {
  if (!size_valid(size)) return FileMapping();
  bool existed = false;
  auto storage = detail::ObjectStorage::create_named(detail::ObjectKind::kFileMapping, name, size, {}, existed);
  if (!storage) return FileMapping();
  set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return FileMapping(std::move(storage), MapAccess::kReadWrite);
}

FileMapping FileMapping::create_exclusive(std::string_view name, uint64_t size, uint32_t partner) {
  if (!size_valid(size)) return FileMapping();
  auto storage = detail::ObjectStorage::create_exclusive(detail::ObjectKind::kFileMapping, name, size, partner, {});
  if (!storage) return FileMapping();
  set_last_error(ERROR_SUCCESS);
  return FileMapping(std::move(storage), MapAccess::kReadWrite);
}

FileMapping FileMapping::open(std::string_view name, MapAccess access) {
  auto storage = detail::ObjectStorage::open_named(detail::ObjectKind::kFileMapping, name);
  if (!storage) return FileMapping();
  set_last_error(ERROR_SUCCESS);
  return FileMapping(std::move(storage), access);
}

uint64_t FileMapping::size() const { return storage_ ? storage_->data_size() : 0; }
uint32_t FileMapping::owner_uid() const { return storage_ ? storage_->owner_uid() : kNoUser; }

MappingIdentity FileMapping::identity() const {
  struct stat st {};
  if (!storage_ || ::fstat(storage_->fd(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), storage_->data_size()};
}

MappedView FileMapping::map_view(MapAccess access, uint64_t offset, uint64_t length) const {
  return map(access, offset, length, false);
}

MappedView FileMapping::map_guarded_view(uint64_t offset, uint64_t length) const {
  return map(MapAccess::kReadWrite, offset, length, true);
}

MappedView FileMapping::map(MapAccess access, uint64_t offset, uint64_t length, bool guarded) const {
  if (!storage_) {
    set_last_error(ERROR_INVALID_HANDLE);
    return MappedView();
  }
  if (access == MapAccess::kReadWrite && access_ != MapAccess::kReadWrite) {
    set_last_error(ERROR_ACCESS_DENIED);
    return MappedView();
  }
  const uint64_t total = storage_->data_size();
  if (offset >= total) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return MappedView();
  }
  if (length == 0) length = total - offset;
  if (length > total - offset || length > SIZE_MAX) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return MappedView();
  }
  // mmap wants a page-aligned file offset; the view starts inside the page.
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t lead = offset % page;
  const size_t base_length = static_cast<size_t>(lead + length);
  const int prot = access == MapAccess::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = ::mmap(nullptr, base_length, prot, MAP_SHARED, storage_->fd(),
                      static_cast<off_t>(detail::ObjectStorage::kDataOffset + offset - lead));
  if (base == MAP_FAILED) {
    set_last_error(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32_error_from_errno(errno));
    return MappedView();
  }
  // Without this the first touch of a view makes the kernel fill a whole
  // readahead window of the file around it (up to the disk's readahead,
  // 8 MB here: a whole new ring of zeros for a header written or a few
  // lines of a small scan, a millisecond on this virtual machine). A view
  // written through costs no more this way: each page is filled as it is
  // first touched.
  ::madvise(base, base_length, MADV_RANDOM);
  const int guard = guarded ? detail::guard_range(base, base_length) : -1;
  if (guarded && guard < 0) {
    ::munmap(base, base_length);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return MappedView();
  }
  set_last_error(ERROR_SUCCESS);
  // The file stays while the memory is mapped, so its identity cannot pass
  // to another object as long as the view lasts.
  return MappedView(base, base_length, static_cast<std::byte*>(base) + lead, static_cast<size_t>(length),
                    guarded ? nullptr : storage_, guard, identity());
}

}  // namespace platform
