// A whole A4 colour page at 600 dpi read by a client process through
// IQRMHAL::Read (boundary 3) of hal_test_host, the scanner object served out
// of process, into a ring of raster blocks the client made once and reuses,
// beside the same page through the command driver's C API in this process,
// in one run, with mk900-devsim as its own process.
//
// The client consumes each block in place (it reads one byte of every page
// of the block, as a consumer that hands the data on would touch it) and
// frees it; when Read returns before the end of the page (the ring was
// full) it calls Read again. One page is read before the timed ones: it
// touches every page of the new ring for the first time in both processes,
// which a client that keeps its ring pays once; first_page_s is its wall
// time.
//
// Counters: cpu_s is this process's CPU time per page (for the C API, the
// scanning process; for Read, the client), service_cpu_s the host's;
// reads is Read calls per page; written_MB what the kernel wrote back to
// storage system-wide per page (pgpgout), with tmpfs 1 when the objects
// folder that holds the mappings is a memory file system.
#include <sys/statfs.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "emulated_scanner.h"
#include "hal_test_host/hal_test_host.h"
#include "mk900/qrmhal.h"
#include "mk900/raster_transfer.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/system_root.h"
#include "platform/testing/temp_root.h"
#include "platform/wide_string.h"

namespace {

using bench_support::ScannerSetup;

constexpr uint32_t kDpi = 600;
constexpr ULONGLONG kBlockSize = 512 * 1024;  // the most the library gives in one colour read
constexpr LONG kBoundaryPage = 3;
constexpr LONG kBoundaryJob = 6;

ScannerSetup& Setup() { return ScannerSetup::get({"--page", "pattern"}, true); }

void BM_PageThroughCApi(benchmark::State& state) { bench_support::scan_a4_colour_pages(state, Setup(), kDpi); }
BENCHMARK(BM_PageThroughCApi)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Seconds of CPU that process `pid` used so far; 0 when it cannot be read.
double process_cpu_seconds(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Kilobytes the kernel has written back to storage since boot.
double written_back_kb() {
  std::ifstream in("/proc/vmstat");
  for (std::string name, value; in >> name >> value;) {
    if (name == "pgpgout") return std::stod(value);
  }
  return 0;
}

bool objects_on_tmpfs() {
  struct statfs info {};
  return ::statfs(platform::SystemRoot::objects_dir().c_str(), &info) == 0 && info.f_type == 0x01021994;
}

// The client's side: hal_test_host registered in the root and started by
// the first object, the scanner opened, set to the page and locked, and a
// ring of `blocks` blocks with a metadata buffer, made once.
class ServiceClient {
 public:
  ServiceClient(ULONG blocks, std::string& error) {
    if (!InstallHost(error)) return;
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) {
      error = "no apartment";
      return;
    }
    platform::register_marshal_table(kQRMHALMarshalTable);
    if (CoCreateInstance(CLSID_HalTestHost, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRMHAL, object_.put_void()) != S_OK) {
      error = "hal_test_host did not start";
      return;
    }
    std::ifstream(platform::SystemRoot::run_dir() / kHalTestHostPidFile) >> host_pid_;
    if (!Control(QRMHAL_CC_OPEN, nullptr)) {
      error = "open failed";
      return;
    }
    const platform::Bstr settings(bench_support::kA4Colour600Settings);
    Control(QRMHAL_CC_SET_CURRENT, settings.get());
    LONG status = 0;
    if (object_->LockScanner(static_cast<LONG>(::getpid()), &status, 10000) != S_OK) {
      error = "lock failed";
      return;
    }
    locked_ = true;
    platform::ComPtr<IUnknown> buffer;
    platform::ComPtr<IVBufferName> named;
    platform::ComPtr<IVBuffer> meta;
    const platform::Bstr meta_name(u"MK900BenchMeta");
    if (CoCreateInstance(CLSID_RasterBlocks, nullptr, CLSCTX_ALL, IID_IRasterBlocks, ring_.put_void()) != S_OK ||
        ring_->Allocate(kBlockSize, blocks) != S_OK || ring_->GetBuffer(buffer.put()) != S_OK ||
        buffer->QueryInterface(IID_IVBufferName, named.put_void()) != S_OK ||
        named->GetBufferName(ring_name_.out()) != S_OK ||
        CoCreateInstance(CLSID_VBuffer, nullptr, CLSCTX_ALL, IID_IVBuffer, meta.put_void()) != S_OK ||
        meta->Create(8 << 20, meta_name.get()) != S_OK) {
      error = "no ring";
      return;
    }
    meta_ = meta;
    meta_name_ = meta_name;
  }
  ~ServiceClient() {
    LONG status = 0;
    if (locked_) object_->UnlockScanner(&status);
    if (object_) Control(QRMHAL_CC_CLOSE, nullptr);
    ring_.reset();
    meta_.reset();
    object_.reset();
    CoUninitialize();
  }

  DWORD host_pid() const { return host_pid_; }

  // Reads one page (until the job ends), consuming every block in place;
  // the page's bytes, 0 on failure. `reads` gets the Read calls.
  uint64_t ReadPage(int& reads) {
    uint64_t received = 0;
    reads = 0;
    for (LONG boundary = 0; boundary != kBoundaryJob;) {
      ++reads;
      if (object_->Read(ring_name_.get(), meta_name_.get(), kBoundaryPage) != S_OK) return 0;
      while (ring_->NextFilledBlock() == S_OK) {
        ULONGLONG size = 0;
        BYTE* view = nullptr;
        ring_->GetDataSize(&size);
        ring_->GetRingBoundary(&boundary);
        if (size > 0 && ring_->MapBlock(0, size, &view) == S_OK && view) {
          unsigned sum = 0;
          for (ULONGLONG i = 0; i < size; i += 4096) sum += view[i];
          benchmark::DoNotOptimize(sum);
          ring_->UnmapBlock(view);
        }
        received += size;
        ring_->FreeBlock();
      }
    }
    return received;
  }

 private:
  bool Control(LONG code, BSTR xml_in) {
    VARIANT in{}, out{};
    platform::Bstr xml_out;
    return object_->Control(code, xml_in, xml_out.out(), &in, &out) == S_OK;
  }

  // hal_test_host in the root's Program Files with the platform library
  // where its run path looks, registered as its class's local server and
  // told the scanner's interface path.
  static bool InstallHost(std::string& error) {
    namespace fs = std::filesystem;
    const fs::path bin = platform::SystemRoot::program_files_dir() / "Halvorn Test" / "bin";
    const fs::path lib = bin.parent_path() / "lib";
    std::error_code ec;
    fs::create_directories(bin, ec);
    fs::create_directories(lib, ec);
    const fs::path program = bin / kHalTestHostFile;
    fs::copy_file(platform::testing::build_program(kHalTestHostFile), program, fs::copy_options::overwrite_existing,
                  ec);
    fs::copy_file(platform::testing::build_lib_dir() / "libmk900platform.so", lib / "libmk900platform.so",
                  fs::copy_options::overwrite_existing, ec);
    platform::RegKey key;
    if (ec ||
        key.create(HKEY_CLASSES_ROOT, "CLSID\\" + platform::format_guid(CLSID_HalTestHost) + "\\LocalServer32") !=
            ERROR_SUCCESS ||
        key.set_string("", program.string()) != ERROR_SUCCESS) {
      error = "hal_test_host not installed: " + ec.message();
      return false;
    }
    ::setenv(kHalTestHostDeviceVariable, mk900install::Options{}.interface_path.c_str(), 1);
    return true;
  }

  platform::ComPtr<IQRMHAL> object_;
  platform::ComPtr<IRasterBlocks> ring_;
  platform::ComPtr<IVBuffer> meta_;
  platform::Bstr ring_name_;
  platform::Bstr meta_name_;
  DWORD host_pid_ = 0;
  bool locked_ = false;
};

// The ring's block count is the argument: 16 blocks (8 MiB) make the page
// take several Read calls, 256 blocks (128 MiB) hold the whole page.
void BM_PageThroughServiceRead(benchmark::State& state) {
  if (!bench_support::release_scanner_for_lld(state, Setup())) return;
  std::string error;
  ServiceClient client(static_cast<ULONG>(state.range(0)), error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double cpu = 0, service_cpu = 0, written_kb = 0;
  uint64_t bytes = 0;
  int reads = 0;
  const auto first_start = std::chrono::steady_clock::now();
  if (client.ReadPage(reads) == 0) {
    state.SkipWithError("first page failed");
    return;
  }
  const std::chrono::duration<double> first_page = std::chrono::steady_clock::now() - first_start;
  for (auto _ : state) {
    const double before = bench_support::cpu_seconds();
    const double service_before = process_cpu_seconds(client.host_pid());
    const double written_before = written_back_kb();
    bytes = client.ReadPage(reads);
    if (bytes == 0) {
      state.SkipWithError("page failed");
      return;
    }
    cpu += bench_support::cpu_seconds() - before;
    service_cpu += process_cpu_seconds(client.host_pid()) - service_before;
    written_kb += written_back_kb() - written_before;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["service_cpu_s"] = benchmark::Counter(service_cpu, benchmark::Counter::kAvgIterations);
  state.counters["written_MB"] = benchmark::Counter(written_kb / 1024, benchmark::Counter::kAvgIterations);
  state.counters["reads"] = reads;
  state.counters["first_page_s"] = first_page.count();
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["tmpfs"] = objects_on_tmpfs() ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PageThroughServiceRead)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
