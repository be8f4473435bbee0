// The launcher plug-in against the running service: the plug-in, the unit's
// data-source copy and its in-process client in this process, on a thread
// of a single-threaded apartment as the launcher calls them, with the
// emulator, the service and the command driver behind them.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "hal_client.h"
#include "inproc/testing/partner_stand_in.h"
#include "install.h"
#include "installed_scanners.h"
#include "launcher/hardware_interface.h"
#include "launcher_fixture.h"
#include "mk900/device_ids.h"
#include "module_host.h"
#include "pipeline_session.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "platform/wide_string.h"
#include "platform/xml_entity_loader.h"
#include "raster_payload.h"
#include "result_text.h"
#include "scan_options.h"
#include "scanner_settings.h"
#include "service/testing/lld_holder.h"

namespace {

// 8.5 x 11 in at 100 dpi.
constexpr int kWidth = 850;
constexpr int kLength = 1100;

using LauncherPage = launchertest::LauncherServiceTest;
using launchertest::ClientResults;
using launchertest::ReadTrace;

struct LauncherRun {
  _QLSTATUS initialize = QLHARDWARE_STATUS_FAIL;
  HRESULT config = E_FAIL;
  HRESULT start = E_FAIL;
  std::chrono::steady_clock::duration start_took{};
  int width_bytes = 0;
  int lines = 0;
  std::vector<BYTE> rows;
  bool source_loaded_after = true;
};

// What the launcher asks for: 100 dpi over the letter area unless a case
// says otherwise.
struct PageAsked {
  int resolution = 100;
  _QLSCANWINDOW window{0, 0, kWidth, kLength};
  // Pages of the same session finished after their first transfer, before
  // the page that is read whole.
  int abandoned = 0;
};

// A page of `mode` as the launcher scans it, on a new thread of a
// single-threaded apartment. `after_initialize` runs between INITIALIZE and
// CONFIG. START and SCAN follow only a CONFIG that succeeded.
LauncherRun ScanThroughPlugin(int mode, const std::function<void()>& after_initialize = {},
                              const PageAsked& asked = {}) {
  LauncherRun run;
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      platform::ComPtr<IHardwareInterface> scanner;
      ASSERT_EQ(CoCreateInstance(CLSID_Scanner_MK900, nullptr, CLSCTX_INPROC_SERVER, IID_IHardwareInterface,
                                 scanner.put_void()),
                S_OK);
      _QLSCANINFO* defaults = nullptr;
      ASSERT_EQ(scanner->GetDefaults(&defaults), S_OK);
      _QLSCANINFO record = *defaults;
      CoTaskMemFree(defaults);
      LONG installed = 0;
      ASSERT_EQ(scanner->IsInstalled(&installed), S_OK);
      ASSERT_EQ(installed, 1);
      ASSERT_EQ(scanner->ScanCommand(QLSCAN_INITIALIZE, &record, &run.initialize), S_OK);
      if (run.initialize == QLHARDWARE_STATUS_OK) {
        if (after_initialize) after_initialize();
        record.DataType = mode;
        record.Xresolution = record.Yresolution = asked.resolution;
        record.Window = asked.window;
        LONG written = -1;
        std::vector<BYTE> buffer(static_cast<size_t>(record.MaxBufferSize));
        for (int page = 0; page < asked.abandoned; ++page) {
          ASSERT_EQ(scanner->Scan(QLSCAN_CONFIG, &record, 0, buffer.data(), &written), S_OK);
          ASSERT_EQ(scanner->Scan(QLSCAN_START, &record, record.MaxBufferSize, buffer.data(), &written), S_OK);
          scanner->Scan(QLSCAN_FINISH, &record, 0, buffer.data(), &written);
        }
        run.config = scanner->Scan(QLSCAN_CONFIG, &record, 0, buffer.data(), &written);
        _QLSCANCOMMAND step = QLSCAN_START;
        for (; run.config == S_OK; step = QLSCAN_SCAN) {
          const auto started = std::chrono::steady_clock::now();
          const HRESULT hr = scanner->Scan(step, &record, record.MaxBufferSize, buffer.data(), &written);
          if (step == QLSCAN_START) {
            run.start = hr;
            run.start_took = std::chrono::steady_clock::now() - started;
          }
          if (hr != S_OK || written == 0) break;
          run.rows.insert(run.rows.end(), buffer.begin(), buffer.begin() + written);
        }
        run.width_bytes = record.WidthBytes;
        run.lines = record.Lines;
        scanner->Scan(QLSCAN_FINISH, &record, 0, buffer.data(), &written);
        _QLSTATUS status = QLHARDWARE_STATUS_FAIL;
        EXPECT_EQ(scanner->ScanCommand(QLSCAN_UNINITIALIZE, &record, &status), S_OK);
      }
      run.source_loaded_after = !platform::loaded_module_path(mk900install::kTwainSourceLibrary).empty();
    }
    CoUninitialize();
  }).join();
  return run;
}

// The same page through the in-process client alone, as mk900-scan reads
// it, in the rows the launcher gets: each padded to a multiple of 4 bytes,
// colour in blue, green, red order and line art with 0 for black.
std::vector<BYTE> ScanThroughClient(scantool::ScanMode mode) {
  scantool::ScanOptions options;
  options.mode = mode;
  options.resolution = 100;
  options.area = scantool::kAreaLetter;
  std::vector<BYTE> page;
  uint32_t bytes_per_line = 0;
  uint32_t width = 0;
  std::thread([&] {
    const scantool::Apartment apartment;
    const std::atomic<bool> cancel{false};
    const platform::ComPtr<IQRMModuleHost> host = scantool::make_module_host(cancel);
    const scantool::InstalledScanner unit = scantool::installed_scanners().at(0);
    scantool::PipelineSession session;
    ASSERT_FALSE(session.create(*platform::parse_guid(unit.inproc_class)));
    ASSERT_FALSE(session.open(unit.hal_class));
    ASSERT_FALSE(session.lock());
    ASSERT_FALSE(session.configure(scantool::current_settings_document(options), host.get()));
    std::string error;
    const auto payload =
        scantool::RasterPayload::make(scantool::kPayloadBlockBytes, scantool::kPayloadBlockCount, error);
    ASSERT_TRUE(payload) << error;
    ASSERT_EQ(session.produce_page(*payload,
                                   [&](std::span<const uint8_t> rows) {
                                     page.insert(page.end(), rows.begin(), rows.end());
                                     return true;
                                   }),
              S_OK);
    bytes_per_line = scantool::element_number(session.operation(), u"BytesPerLine");
    width = scantool::element_number(session.operation(), u"Width");
  }).join();
  if (bytes_per_line == 0) return {};
  const unsigned bits = mode == scantool::ScanMode::colour ? 24 : mode == scantool::ScanMode::grey ? 8 : 1;
  const size_t stride = ((size_t{width} * bits + 7) / 8 + 3) / 4 * 4;
  std::vector<BYTE> rows;
  for (size_t at = 0; at + bytes_per_line <= page.size(); at += bytes_per_line) {
    std::vector<BYTE> row(stride, 0);
    std::memcpy(row.data(), page.data() + at, std::min<size_t>(bytes_per_line, stride));
    for (size_t x = 0; bits == 24 && x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    for (size_t i = 0; bits == 1 && i < stride; ++i) row[i] = static_cast<BYTE>(~row[i]);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

TEST_F(LauncherPage, APagePerModeEqualsTheClientsPage) {
  const struct {
    int mode;
    scantool::ScanMode client_mode;
  } cases[] = {{QLSCANMODE_COLOR, scantool::ScanMode::colour},
               {QLSCANMODE_GREY, scantool::ScanMode::grey},
               {QLSCANMODE_BITONAL, scantool::ScanMode::lineart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const LauncherRun run = ScanThroughPlugin(c.mode);
    ASSERT_EQ(run.initialize, QLHARDWARE_STATUS_OK);
    ASSERT_EQ(run.config, S_OK);
    ASSERT_EQ(run.start, S_OK);
    EXPECT_EQ(run.lines, kLength);
    EXPECT_FALSE(run.source_loaded_after) << "the data source goes with the session";
    // A page the client reads after it means nothing was left locked.
    const std::vector<BYTE> expected = ScanThroughClient(c.client_mode);
    EXPECT_EQ(run.rows.size(), expected.size());
    EXPECT_TRUE(run.rows == expected) << "the page differs from the client's";
    EXPECT_EQ(run.rows.size(), static_cast<size_t>(run.width_bytes) * kLength);
  }
  // Each copy read the scanner's settings documents with libxml2 and was
  // unloaded: the parser's process-wide entity loader is still one that
  // lives on, not one of the unloaded copies'.
  EXPECT_EQ(xmlGetExternalEntityLoader(), &platform::xml_entity_loader);
}

// The data source keeps its ring from page to page: a page finished before
// it was read whole leaves nothing there that the next page would deliver.
TEST_F(LauncherPage, APageAfterAnAbandonedOneEqualsTheClientsPage) {
  PageAsked asked;
  asked.abandoned = 1;
  const LauncherRun run = ScanThroughPlugin(QLSCANMODE_COLOR, {}, asked);
  ASSERT_EQ(run.start, S_OK);
  // Each of the two jobs locked the scanner and gave it back once, and the
  // trace holds the service's answers.
  const std::vector<std::string> twice{"0x00000000", "0x00000000"};
  EXPECT_EQ(ClientResults("lock"), twice);
  EXPECT_EQ(ClientResults("unlock"), twice);
  const std::vector<BYTE> expected = ScanThroughClient(scantool::ScanMode::colour);
  EXPECT_EQ(run.rows.size(), expected.size());
  EXPECT_TRUE(run.rows == expected) << "the page differs from the client's";
}

// The scanner's settings document decides what a page may be: a resolution
// it does not offer is refused when the launcher sets it, and a window
// beyond the bed is refused before the scanner is asked; nothing is
// scanned in its place.
TEST_F(LauncherPage, WhatTheScannerDoesNotOfferIsRefused) {
  const struct {
    const char* what;
    PageAsked asked;
    bool config_fails;  // else START
  } cases[] = {
      {"a resolution not in the list", {.resolution = 123, .window = {0, 0, 1045, 1353}}, true},
      {"a window beyond the bed", {.window = {0, 0, 2000, kLength}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LauncherRun run = ScanThroughPlugin(QLSCANMODE_GREY, {}, c.asked);
    ASSERT_EQ(run.initialize, QLHARDWARE_STATUS_OK);
    if (c.config_fails) {
      EXPECT_NE(run.config, S_OK);
    } else {
      EXPECT_EQ(run.config, S_OK);
      EXPECT_NE(run.start, S_OK);
    }
    EXPECT_TRUE(run.rows.empty());
    EXPECT_FALSE(run.source_loaded_after);
  }
  const std::string trace = ReadTrace();
  EXPECT_NE(trace.find("0x1118 ONEVALUE FIX32 123\t1/10\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("refused: "), std::string::npos) << trace;
}

// With a sheet feeder paired, the launcher's colour page is the flatbed's
// colour page, as the scan tool gets it with the same pairing.
TEST_F(LauncherPage, AColourPageWithAPairedFeederIsTheFlatbedsColourPage) {
  const partnertest::PartnerStandIn partner = partnertest::PartnerStandIn::install();
  const LauncherRun run = ScanThroughPlugin(QLSCANMODE_COLOR);
  ASSERT_EQ(run.initialize, QLHARDWARE_STATUS_OK);
  ASSERT_EQ(run.config, S_OK);
  EXPECT_EQ(run.start, S_OK) << ReadTrace();
  EXPECT_EQ(run.lines, kLength);
  EXPECT_EQ(run.rows.size(), static_cast<size_t>(run.width_bytes) * kLength);
  const toolstest::Image tool =
      launchertest::ScanToolPage("colour", platform::SystemRoot::location() / "tool.png", {"--no-progress"});
  ASSERT_EQ(tool.height, static_cast<uint32_t>(kLength));
  ASSERT_LE(tool.width * 3, static_cast<uint32_t>(run.width_bytes));
  size_t differing = 0;
  for (uint32_t y = 0; y < tool.height && !run.rows.empty(); ++y) {
    const BYTE* row = run.rows.data() + size_t{y} * static_cast<size_t>(run.width_bytes);
    for (uint32_t x = 0; x < tool.width; ++x) {
      // The launcher's rows are blue, green, red.
      for (int c = 0; c < 3; ++c) differing += row[3 * x + 2 - static_cast<uint32_t>(c)] != tool.sample(x, y, c);
    }
  }
  EXPECT_EQ(differing, 0u) << "the launcher's page differs from the scan tool's";
}

// Held by another process, the scanner is busy: the service lets the
// session open it but not lock it, so START answers the busy status once
// the data source waited for it in vain.
TEST_F(LauncherPage, StartAnswersBusyWhileAnotherProcessHoldsTheScanner) {
  servicetest::Holder holder(mk900::interface_path(mk900::kSerialUnit1));
  ASSERT_TRUE(holder.holds());
  const LauncherRun run = ScanThroughPlugin(QLSCANMODE_GREY);
  EXPECT_EQ(run.initialize, QLHARDWARE_STATUS_OK);
  EXPECT_EQ(run.start, static_cast<HRESULT>(QLHARDWARE_STATUS_DRIVERBUSY));
  EXPECT_TRUE(run.rows.empty());
  EXPECT_FALSE(run.source_loaded_after);
}

// A device unplugged after INITIALIZE fails the page at START as not
// found, long before the engine's 30 s idle limit would end it.
TEST_F(LauncherPage, StartAnswersNotFoundWhenTheDeviceGoes) {
  const LauncherRun run = ScanThroughPlugin(QLSCANMODE_GREY, [&] { ASSERT_EQ(emulator_.ctl("unplug").exit_code, 0); });
  EXPECT_EQ(run.initialize, QLHARDWARE_STATUS_OK);
  EXPECT_EQ(run.start, static_cast<HRESULT>(QLHARDWARE_STATUS_NOTFOUND));
  EXPECT_LT(run.start_took, std::chrono::seconds(15));
  EXPECT_FALSE(run.source_loaded_after);
}

// The scanner's information shows the installed data source's file
// version, read from the unit's TWAIN_64_PATH.
TEST_F(LauncherPage, SupportedSettingsShowTheDataSourcesVersion) {
  const scantool::InstalledScanner unit = scantool::installed_scanners().at(0);
  const std::filesystem::path copy =
      platform::SystemRoot::twain_dir() / "Halvorn" / unit.key / std::string(mk900install::kTwainSourceLibrary);
  const std::optional<platform::FileVersion> version = platform::read_file_version(copy);
  ASSERT_TRUE(version);
  std::string shown = version->text();
  for (size_t dot; (dot = shown.find('.')) != std::string::npos;) shown.replace(dot, 1, ", ");
  std::u16string settings;
  std::thread([&] {
    const scantool::Apartment apartment;
    scantool::PipelineSession session;
    ASSERT_FALSE(session.create(*platform::parse_guid(unit.inproc_class)));
    ASSERT_FALSE(session.open(unit.hal_class));
    ASSERT_FALSE(session.read_supported(settings));
  }).join();
  EXPECT_NE(platform::to_utf8(settings).find("<TWAINDSVersion>" + shown + "</TWAINDSVersion>"), std::string::npos)
      << shown;
}

}  // namespace
