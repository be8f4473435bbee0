// The button thread of a scanner object: its start and stop with the
// started-signal handshake, the base procedure (a connection of its own,
// idle until stopped) and the polling procedure of CQRMHALScanner, and the
// named-event operations.
//
// The polling thread opens its device connection itself: first before it
// signals its start (so the start waits for that open, and the service
// holds its device from the start on), then at each cycle while it has
// none, so that an open that failed at the device's arrival (the root's
// objects busy, the device-present event not yet made) is made again once
// it can be, without another arrival. It opens only while no client's
// scanner object holds the device's lock (IHALScannerParent::
// ClientHoldsDevice). The stop closes the connection after the thread has
// ended.
//
// A thread is never killed. One that does not signal its start or does not
// end within kButtonThreadWait is told to stop and left to end by itself:
// the library stays loaded for it (it holds the last reference), and the
// scanner counts as having no library from then on, so it never calls the
// library beside a thread that may still be inside it. The thread uses the
// scanner object until it ends, so Delete leaves the object to it.
#include "common/utilities.h"
#include "lld_words.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/wide_string.h"
#include "service/button_events.h"
#include "service/hal_scanner_module.h"
#include "service/hal_scanner_parent.h"
#include "service/qrmhal_scanner.h"

namespace {

constexpr DWORD kButtonThreadWait = 60000;
constexpr DWORD kIdleSlice = 500;
constexpr DWORD kPollInterval = 1000;
// The pause after a press was announced.
constexpr DWORD kAnnouncedInterval = 2000;
// The pause after a cycle that found no device or could not lock it.
constexpr DWORD kRetryPause = 200;
// The poll's lock: 200 ms for the scanner, keeping its configuration.
constexpr DWORD kPollLock[2] = {200, 1};
// DisableButtons: every press, or only long presses.
constexpr DWORD kDisableAllButtons = 0x1;
constexpr DWORD kDisableLongPresses = 0x10000;
constexpr char16_t kModel[] = u"MK900";

std::u16string ScannerFriendlyName() {
  IHALScannerModule* module = GetHALScannerModule();
  return module ? module->FriendlyName() : std::u16string();
}

platform::Event OpenNamedEvent(const std::u16string& name) { return platform::Event::open(platform::to_utf8(name)); }

// The process-wide window of IsTimedNotificationDue; unguarded, as only the
// button thread asks.
TimedNotificationWindow g_timedNotification;

}  // namespace

void CQRMHALScannerBase::StartButtonThread() {
  if (m_hButtonThread || !LibraryLoaded()) return;
  if (!m_hThreadStopEvent) m_hThreadStopEvent = platform::Event::create(false, false);
  if (!m_hThreadStartedEvent) m_hThreadStartedEvent = platform::Event::create(false, false);
  if (!m_hThreadStopEvent || !m_hThreadStartedEvent) return;
  m_hThreadStopEvent.reset();
  m_hThreadStartedEvent.reset();
  m_bThreadRunning = true;
  m_pThreadLibrary = std::make_shared<platform::Module>();
  m_pThreadHandoff = std::make_shared<DetachedThread>();
  auto thread = std::make_unique<platform::Thread>();
  const bool created = thread->start([this, library = m_pThreadLibrary, handoff = m_pThreadHandoff] {
    const DWORD result = ThreadProc();
    bool released = false;
    {
      std::lock_guard lock(handoff->mutex);
      handoff->ended = true;
      released = handoff->released;
    }
    if (released) delete this;
    return result;
  });
  if (!created) {
    m_pThreadLibrary.reset();
    m_pThreadHandoff.reset();
    CloseForPolling();
    UnloadLibrary();
    return;
  }
  m_hButtonThread = std::move(thread);
  const bool started = WaitWithMessageLoop(m_hThreadStartedEvent, kButtonThreadWait) == WAIT_OBJECT_0;
  if (started && m_bThreadRunning) return;
  // It signalled without running: it is on its way out.
  const DWORD ended = started ? WaitWithMessageLoop(*m_hButtonThread, kButtonThreadWait) : WAIT_TIMEOUT;
  if (EndButtonThread(ended)) {
    CloseForPolling();
    UnloadLibrary();
  }
}

void CQRMHALScannerBase::StopButtonThread() {
  if (!m_hButtonThread) return;
  m_hThreadStopEvent.set();
  if (!EndButtonThread(WaitWithMessageLoop(*m_hButtonThread, kButtonThreadWait))) return;
  m_hThreadStopEvent = {};
  m_hThreadStartedEvent = {};
  CloseForPolling();
}

bool CQRMHALScannerBase::EndButtonThread(DWORD wait_result) {
  std::unique_ptr<platform::Thread> thread = std::move(m_hButtonThread);
  std::shared_ptr<platform::Module> library = std::move(m_pThreadLibrary);
  if (wait_result == WAIT_OBJECT_0 || !thread->running()) {
    thread->join();
    m_pThreadHandoff.reset();
    return true;
  }
  // One that never signalled its start has not been told to stop.
  m_hThreadStopEvent.set();
  // The thread keeps its events, the device fields and the library; the
  // scanner stops using all of them.
  if (ErrorLogOn()) {
    _LogFmtError(u"Button thread did not end within %u ms; left to end by itself, the scanner goes without its library",
                 kButtonThreadWait);
  }
  m_bLibraryDropped = true;
  *library = std::move(m_hLLD);
  thread->detach();
  return false;
}

void CQRMHALScannerBase::Delete(CQRMHALScannerBase* scanner) {
  if (!scanner) return;
  if (const std::shared_ptr<DetachedThread> handoff = scanner->m_pThreadHandoff) {
    std::lock_guard lock(handoff->mutex);
    handoff->released = true;
    if (!handoff->ended) return;
  }
  delete scanner;
}

DWORD CQRMHALScannerBase::ThreadProc() {
  m_bThreadRunning = false;
  m_pParent->ReapDeadClients();
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  platform::Bstr path(m_strSymbolicName);
  void* handle = nullptr;
  size_t size = sizeof(handle);
  m_bOpened = CallLLD(nullptr, kLLDOpen, path.get(), nullptr, nullptr, 0, &handle, &size).ok;
  m_bThreadRunning = true;
  m_hThreadStartedEvent.set();
  while (WaitWithMessageLoop(m_hThreadStopEvent, kIdleSlice) == WAIT_TIMEOUT) {
  }
  if (m_bOpened && !CallLLD(handle, kLLDClose).ok && ErrorLogOn()) _LogFmtError(u"Failed to disconnect scanner");
  m_bOpened = FALSE;
  m_hThreadStartedEvent.set();
  if (SUCCEEDED(apartment)) CoUninitialize();
  return 0;
}

DWORD CQRMHALScanner::ThreadProc() {
  m_bThreadRunning = false;
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  m_pParent->ReapDeadClients();
  const DWORD flags = GetDisableButtons(kModel);
  OpenOwnConnection();
  m_bThreadRunning = true;
  m_hThreadStartedEvent.set();

  // A press is announced only when polling was on for the whole cycle
  // before: the first poll after a switch-on drops what it finds.
  bool was_off = false;
  DWORD interval = kPollInterval;
  while (m_hThreadStopEvent.wait(interval) == WAIT_TIMEOUT) {
    interval = kPollInterval;
    if (!m_bPollingEnabled) {
      was_off = true;
      continue;
    }
    if (!OpenOwnConnection()) {
      platform::sleep_ms(kRetryPause);
      continue;
    }
    bool pressed = false;
    bool long_press = false;
    int function = 1;
    if (!PollButtons(pressed, long_press, function)) {
      m_pParent->ReapDeadClients();
      platform::sleep_ms(kRetryPause);
      continue;
    }
    if (flags & kDisableAllButtons) pressed = false;
    const bool suppressed = (flags & kDisableLongPresses) && long_press;
    if (pressed && !suppressed && !was_off && AnnounceButton(long_press, function)) interval = kAnnouncedInterval;
    was_off = false;
  }

  m_hThreadStartedEvent.set();
  if (SUCCEEDED(apartment)) CoUninitialize();
  return 0;
}

bool CQRMHALScanner::OpenOwnConnection() {
  if (m_pvDevHandle && m_bOpened) return true;
  if (m_pParent->ClientHoldsDevice()) return false;
  if (OpenForPolling()) {
    m_bOpenFailureSaid = false;
    return true;
  }
  // An unplugged or busy scanner is ordinary: said once until it opens.
  if (!m_bOpenFailureSaid && ErrorLogOn()) {
    _LogFmtError(u"Button polling cannot open the scanner %s; it tries again at each poll", m_strSymbolicName.c_str());
  }
  m_bOpenFailureSaid = true;
  return false;
}

bool CQRMHALScanner::PollButtons(bool& pressed, bool& long_press, int& function) {
  DWORD lock[2] = {kPollLock[0], kPollLock[1]};
  if (!CallLLD(m_pvDevHandle, kLLDLock, nullptr, nullptr, lock, sizeof(lock)).ok) return false;
  platform::Bstr buttons;
  if (CallLLD(m_pvDevHandle, kLLDPollButtons, nullptr, buttons.out()).ok && !buttons.is_null()) {
    bool duplex = false;
    ParseButtons(buttons.str(), pressed, duplex, long_press, function);
  }
  CallLLD(m_pvDevHandle, kLLDUnlock);
  return true;
}

bool CQRMHALScanner::AnnounceButton(bool long_press, int function) {
  const std::u16string friendly_name = ScannerFriendlyName();
  if (long_press) SignalNamedEvent(LauncherConfigureEventName(friendly_name));
  platform::Event event = OpenNamedEvent(LauncherFunctionEventName(friendly_name, function));
  if (!event) return false;
  event.set();
  return true;
}

bool CQRMHALScannerBase::IsTimedNotificationDue(const std::u16string& event_name, DWORD a, DWORD b) {
  if (a == 0 || b == 0 || a < b) return false;
  platform::Event event = OpenNamedEvent(event_name);
  if (!event) return false;
  const bool signalled = g_timedNotification.start != 0 && event.wait(0) == WAIT_OBJECT_0;
  return TimedNotificationDue(g_timedNotification, signalled, GetSystemTimeMs(), a, b);
}

bool CQRMHALScannerBase::TestNamedEvent(const std::u16string& event_name) {
  if (platform::Event event = OpenNamedEvent(event_name)) event.wait(0);
  return true;
}

bool CQRMHALScannerBase::SignalNamedEvent(const std::u16string& event_name) {
  if (platform::Event event = OpenNamedEvent(event_name)) event.set();
  return true;
}
