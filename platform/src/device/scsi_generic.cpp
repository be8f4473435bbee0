/*
 * Serves SCSI scanners through the kernel's SCSI generic nodes. GenericBackend lists the sg<N>
 * nodes of node_folder(), sends each a standard INQUIRY, and keeps those whose vendor and product
 * match the models given to set_scsi_scanner_models. That listing is cached for kListingLife, and
 * its scanners take, in kernel order, the scanner node numbers that the in-process and emulator
 * backends leave free. open reopens the chosen node, checks its device number against the listing,
 * and wraps it in a GenericConnection that runs each command through SG_IO. to_kernel and
 * from_kernel translate the command into the kernel's terms and the kernel's statuses back into an
 * outcome.
 */
#include "platform/device/scsi_generic.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/device/still_image.h"
#include "platform/unix_socket.h"
#include "scsi_scanner_backend.h"

namespace platform::scsi_generic {
namespace {

constexpr unsigned kScsiGenericMajor = 21;
constexpr BYTE kScannerType = 0x06;
constexpr size_t kInquirySize = 36;
// Host and driver statuses of the kernel's request.
constexpr WORD kDidTimeOut = 0x03;
constexpr WORD kDriverSense = 0x08;
constexpr WORD kDriverTimeout = 0x06;
// How long one listing of the nodes serves the opens that follow it: an
// enumeration opens every scanner node number in turn.
constexpr std::chrono::seconds kListingLife{2};

// list_scanners copies g_models under g_models_mutex and sends its INQUIRYs without holding the
// lock.
std::mutex g_models_mutex;
std::vector<ScsiModel> g_models;

// INQUIRY text fields are fixed-width and padded, so trailing spaces and NULs are stripped, for
// example "AB  " becomes "AB".
std::string trimmed(const BYTE* text, size_t length) {
  std::string s(reinterpret_cast<const char*>(text), length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Opens a node of the folder without following links; only a character
// device of the SCSI generic major.
UniqueFd open_node(const std::filesystem::path& folder, const std::string& name) {
  // The name is resolved relative to the opened folder, and O_NOFOLLOW refuses a symbolic link as
  // the last component.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return UniqueFd();
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The type and major checks use fstat on the descriptor itself, so they judge exactly what was
  // opened.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != kScsiGenericMajor) {
    return UniqueFd();
  }
  // Requests block; the node was opened without waiting only for the check.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The sense buffer must hold kScsiSenseSize bytes, since to_kernel always asks for that many. The
// CDB is copied into a local array because the header needs a writable pointer.
DWORD run(int fd, const ScsiCommand& command, BYTE* sense, std::chrono::milliseconds timeout, ScsiOutcome& outcome) {
  const KernelRequest request = to_kernel(command, timeout);
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  switch (request.direction) {
    case KernelDirection::to_device: hdr.dxfer_direction = SG_DXFER_TO_DEV; break;
    case KernelDirection::from_device: hdr.dxfer_direction = SG_DXFER_FROM_DEV; break;
    default: hdr.dxfer_direction = SG_DXFER_NONE; break;
  }
  BYTE cdb[kScsiCdbSize] = {};
  std::copy(command.cdb.begin(), command.cdb.begin() + request.cdb_length, cdb);
  hdr.cmd_len = static_cast<unsigned char>(request.cdb_length);
  hdr.cmdp = cdb;
  hdr.mx_sb_len = static_cast<unsigned char>(request.sense_length);
  hdr.sbp = sense;
  hdr.dxfer_len = request.transfer_length;
  hdr.dxferp = command.data.data();
  hdr.timeout = request.timeout_ms;
  // A nonzero return means the kernel did not run the request. A command that ran but failed
  // returns 0 and is judged by from_kernel.
  if (::ioctl(fd, SG_IO, &hdr) != 0) return win32_error_from_errno(errno);
  KernelRequest done = request;
  done.status = hdr.status;
  done.host_status = hdr.host_status;
  done.driver_status = hdr.driver_status;
  done.sense_written = hdr.sb_len_wr;
  done.residual = hdr.resid;
  return from_kernel(done, std::span<const BYTE>(sense, request.sense_length), outcome);
}

class GenericConnection final : public ScsiConnection {
 public:
  GenericConnection(UniqueFd fd, BYTE lun) : fd_(std::move(fd)), lun_(lun) {}

  DWORD execute(const ScsiCommand& command, ScsiOutcome& outcome, std::chrono::milliseconds timeout) override {
    // Cancelling stops only commands that have not started yet. A command already inside SG_IO
    // runs until it completes or times out.
    if (cancelled_) return ERROR_OPERATION_ABORTED;
    BYTE sense[kScsiSenseSize] = {};
    return run(fd_.get(), command, sense, timeout, outcome);
  }
  BYTE logical_unit() override { return lun_; }
  void cancel_io() override { cancelled_ = true; }

 private:
  UniqueFd fd_;
  BYTE lun_;
  std::atomic<bool> cancelled_{false};
};

struct Listed {
  std::string name;  // "sg<N>"
  // open compares this device number so that a name reused for another device between the listing
  // and the open counts as gone.
  dev_t device = 0;
};

class GenericBackend final : public detail::ScsiScannerBackend {
 public:
  // The generic nodes serve the numbers the numbered backends leave free,
  // so they are not listed among them.
  void list(std::vector<unsigned>&) override {}

  DWORD open(unsigned node, std::unique_ptr<ScsiConnection>& out) override {
    // This may relist the nodes, and it asks the other backends again on every call.
    const std::map<unsigned, Listed> numbered = numbering();
    const auto it = numbered.find(node);
    if (it == numbered.end()) return ERROR_FILE_NOT_FOUND;
    UniqueFd fd = open_node(node_folder(), it->second.name);
    struct stat st {};
    // The reopened descriptor is checked against the device recorded in the listing.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_rdev != it->second.device) return ERROR_FILE_NOT_FOUND;
    sg_scsi_id id{};
    // The logical unit comes from the kernel, and is 0 when that query fails.
    const BYTE lun = ::ioctl(fd.get(), SG_GET_SCSI_ID, &id) == 0 ? static_cast<BYTE>(id.lun) : 0;
    out = std::make_unique<GenericConnection>(std::move(fd), lun);
    return ERROR_SUCCESS;
  }

 private:
  // The listed scanners on their node numbers, from a listing at most
  // kListingLife old.
  std::map<unsigned, Listed> numbering() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // For example, an enumeration that opens nodes 0 to 9 within 2 s does a single listing; a call
    // more than 2 s after the last listing relists.
    if (!listed_at_ || now - *listed_at_ > kListingLife) {
      listing_ = list_scanners();
      listed_at_ = now;
    }
    std::map<unsigned, Listed> numbered;
    // With no scanners listed, the other backends are not asked at all.
    if (listing_.empty()) return numbered;
    std::vector<unsigned> taken;
    detail::scsi_in_process_backend().list(taken);
    detail::scsi_emulator_backend().list(taken);
    // For example, with numbers {0, 2} taken and two scanners listed, the free nodes are 1 and 3,
    // so listing_[0] gets 1 and listing_[1] gets 3. Scanners beyond the free numbers get none.
    const std::vector<unsigned> nodes = free_nodes(taken, listing_.size());
    for (size_t i = 0; i < nodes.size(); ++i) numbered.emplace(nodes[i], listing_[i]);
    return numbered;
  }

  // The folder's generic nodes in the kernel's order that answer a standard
  // INQUIRY as a scanner of an accepted model.
  static std::vector<Listed> list_scanners() {
    std::vector<std::pair<unsigned, std::string>> names;
    std::error_code ec;
    const std::filesystem::path folder = node_folder();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (const std::optional<unsigned> n = sg_number(name)) names.emplace_back(*n, name);
    }
    // The sort is on the parsed number, so sg10 follows sg2.
    std::sort(names.begin(), names.end());
    std::vector<ScsiModel> models;
    {
      std::lock_guard lock(g_models_mutex);
      models = g_models;
    }
    std::vector<Listed> scanners;
    // Without accepted models no node is queried.
    if (models.empty()) return scanners;
    for (const auto& [number, name] : names) {
      UniqueFd fd = open_node(folder, name);
      if (!fd.valid()) continue;
      BYTE inquiry[kInquirySize] = {};
      // A 6-byte INQUIRY asking for the 36-byte standard data.
      const BYTE cdb[6] = {0x12, 0, 0, 0, static_cast<BYTE>(kInquirySize), 0};
      const ScsiCommand command{cdb, ScsiDirection::in, inquiry};
      ScsiOutcome outcome;
      BYTE sense[kScsiSenseSize] = {};
      if (run(fd.get(), command, sense, io_watchdog(), outcome) != ERROR_SUCCESS ||
          outcome.target_status != kScsiStatusGood || !is_listed_scanner(inquiry, models)) {
        continue;
      }
      struct stat st {};
      // The device number is recorded so that open can check the node still names the same device.
      if (::fstat(fd.get(), &st) == 0) scanners.push_back({name, st.st_rdev});
    }
    return scanners;
  }

  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> listed_at_;
  std::vector<Listed> listing_;
};

}  // namespace

std::filesystem::path node_folder() {
  const char* folder = std::getenv("MK900_SCSI_GENERIC_DIR");
  // An unset or empty MK900_SCSI_GENERIC_DIR falls back to /dev.
  return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/dev");
}

std::optional<unsigned> sg_number(std::string_view name) {
  // The name must be "sg" plus one to five digits with no leading zero, so "sg12" gives 12 and
  // "sg01" is rejected; each number has a single spelling.
  if (name.size() < 3 || name.size() > 7 || !name.starts_with("sg")) return std::nullopt;
  const std::string_view digits = name.substr(2);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  unsigned n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::vector<unsigned> free_nodes(std::span<const unsigned> taken, size_t count) {
  std::vector<unsigned> nodes;
  // Numbers are taken in ascending order. The result holds fewer than count entries when
  // kMaxScsiScannerNode is reached first.
  for (unsigned n = 0; n <= kMaxScsiScannerNode && nodes.size() < count; ++n) {
    if (std::find(taken.begin(), taken.end(), n) == taken.end()) nodes.push_back(n);
  }
  return nodes;
}

void set_scsi_scanner_models(std::vector<ScsiModel> models) {
  std::lock_guard lock(g_models_mutex);
  g_models = std::move(models);
}

bool is_listed_scanner(std::span<const BYTE> inquiry, std::span<const ScsiModel> models) {
  // Byte 0 must hold the scanner device type. The vendor is bytes 8 to 15 and the product bytes 16
  // to 31, compared after trimming and without regard to case.
  if (inquiry.size() < 32 || inquiry[0] != kScannerType) return false;
  const std::string vendor = trimmed(&inquiry[8], 8);
  const std::string product = trimmed(&inquiry[16], 16);
  return std::any_of(models.begin(), models.end(), [&](const ScsiModel& m) {
    return strcasecmp(m.vendor.c_str(), vendor.c_str()) == 0 && strcasecmp(m.product.c_str(), product.c_str()) == 0;
  });
}

KernelRequest to_kernel(const ScsiCommand& command, std::chrono::milliseconds timeout) {
  KernelRequest request;
  switch (command.direction) {
    case ScsiDirection::in: request.direction = KernelDirection::from_device; break;
    case ScsiDirection::out: request.direction = KernelDirection::to_device; break;
    default: request.direction = KernelDirection::none; break;
  }
  request.cdb_length = static_cast<unsigned>(std::min(command.cdb.size(), kScsiCdbSize));
  request.sense_length = kScsiSenseSize;
  // With no direction the transfer length is 0, even if data was supplied.
  request.transfer_length = request.direction == KernelDirection::none ? 0 : static_cast<unsigned>(command.data.size());
  // The kernel takes no "no limit": the longest time-out it takes stands in.
  request.timeout_ms = static_cast<unsigned>(std::min<long long>(timeout.count(), UINT_MAX));
  return request;
}

DWORD from_kernel(const KernelRequest& done, std::span<const BYTE> sense, ScsiOutcome& outcome) {
  outcome = {};
  // Only the low four bits of the driver status are compared.
  const WORD driver = done.driver_status & 0x0F;
  if (done.host_status == kDidTimeOut || driver == kDriverTimeout) return ERROR_SEM_TIMEOUT;
  // A time-out from the host or driver becomes ERROR_SEM_TIMEOUT. Other host or driver errors
  // become ERROR_GEN_FAILURE, except sense data, which passes as success so the target status and
  // sense reach the caller.
  if (done.host_status != 0 || (driver != 0 && driver != kDriverSense)) return ERROR_GEN_FAILURE;
  outcome.target_status = done.status;
  // For example, with a 512-byte transfer a residual of 100 gives 412 bytes transferred; a
  // negative residual gives 512, and one above 512 gives 0.
  const int residual = std::clamp(done.residual, 0, static_cast<int>(done.transfer_length));
  outcome.transferred = done.transfer_length - static_cast<unsigned>(residual);
  // The sense copy is bounded by the smallest of what the kernel wrote, the buffer, and the
  // outcome's array.
  const size_t written = std::min<size_t>({done.sense_written, sense.size(), outcome.sense.size()});
  std::copy_n(sense.begin(), written, outcome.sense.begin());
  return ERROR_SUCCESS;
}

}  // namespace platform::scsi_generic

namespace platform {

detail::ScsiScannerBackend& detail::scsi_generic_backend() {
  // This is a function-local static built on first use and shared by every caller; its mutex
  // serializes numbering.
  static scsi_generic::GenericBackend instance;
  return instance;
}

}  // namespace platform
