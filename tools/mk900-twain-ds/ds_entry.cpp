// The data source's one export, DS_Entry, and what it keeps between calls:
// the settings last read, the manager's entry points and the open sessions
// by application Id.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/log_interface.h"
#include "platform/module.h"
#include "source.h"
#include "trace.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace twain_ds {
namespace {

// Sources opened and not yet closed, for the unload hook.
std::atomic<int> g_open_sources{0};

class Library {
 public:
  TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    const bool identity_query = !origin && dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_PRIVATE_IDENTITY;
    const bool opening = origin && dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS;
    {
      std::lock_guard lock(mutex_);
      if (identity_query || opening) {
        settings_ = ReadSettings();
        SetTracing(settings_.trace);
      }
      if (Throws(dg, dat, msg, data)) {
        char cap[8] = "";
        if (dat == DAT_CAPABILITY && data) {
          std::snprintf(cap, sizeof cap, "0x%04X", static_cast<const TW_CAPABILITY*>(data)->Cap);
        }
        WriteTraceLine(TraceKind::kCall, dg, dat, msg, cap, "throw");
        throw std::runtime_error("the settings make this triplet throw");
      }
    }
    std::string detail;
    const ReplySpec reply = Dispatch(origin, dg, dat, msg, data, detail);
    WriteTraceLine(TraceKind::kCall, dg, dat, msg, detail, ReplyText(reply.rc, reply.condition));
    return reply.rc;
  }

 private:
  // Whether the settings make this triplet throw; with the lock held.
  bool Throws(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) const {
    if (!settings_.throw_on) return false;
    const ThrowOn& on = *settings_.throw_on;
    if (on.dg != dg || on.dat != dat || on.msg != msg) return false;
    return !on.cap || (dat == DAT_CAPABILITY && data && static_cast<const TW_CAPABILITY*>(data)->Cap == *on.cap);
  }

  ReplySpec Dispatch(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                     std::string& detail) {
    // Every triplet but the private one with a value in place of the data
    // pointer carries a record.
    if (!data && !(dat == DAT_USERINTERFACE && msg == MSG_PRIVATE_SCANDIRECTION)) {
      return Outside(ReplySpec{TWRC_FAILURE, TWCC_BADVALUE});
    }
    if (!origin) {
      if (dg != DG_CONTROL || dat != DAT_IDENTITY || msg != MSG_PRIVATE_IDENTITY) return Outside(kProtocol);
      return Identity(*static_cast<TW_IDENTITY*>(data), detail);
    }
    const TW_UINT32 id = origin->Id;
    if (dg == DG_CONTROL && dat == DAT_ENTRYPOINT && msg == MSG_SET) {
      return EntryPoints(static_cast<const TW_ENTRYPOINT*>(data));
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS) {
      return Open(*origin, *static_cast<const TW_IDENTITY*>(data), detail);
    }
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) return Close(id);
    std::shared_ptr<Source> source = Find(id);
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
      auto& status = *static_cast<TW_STATUS*>(data);
      status.ConditionCode = source ? source->Condition() : Condition();
      status.Data = 0;
      detail = "condition=" + std::to_string(status.ConditionCode);
      return ReplySpec{};
    }
    if (!source) return Outside(ReplySpec{TWRC_FAILURE, TWCC_SEQERROR});
    return source->Handle(dg, dat, msg, data, detail);
  }

  ReplySpec Identity(TW_IDENTITY& identity, std::string& detail) {
    std::lock_guard lock(mutex_);
    identity = TW_IDENTITY{};
    identity.Version.MajorNum = 1;
    identity.Version.Language = TWLG_ENGLISH_USA;
    identity.Version.Country = TWCY_USA;
    std::snprintf(identity.Version.Info, sizeof identity.Version.Info, "%s", "1.0");
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 2;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | (settings_.no_ds2 ? 0 : DF_DS2);
    std::snprintf(identity.Manufacturer, sizeof identity.Manufacturer, "%s", "Halvorn");
    std::snprintf(identity.ProductFamily, sizeof identity.ProductFamily, "%s", "MK900");
    std::snprintf(identity.ProductName, sizeof identity.ProductName, "%s", "MK900");
    char groups[32];
    std::snprintf(groups, sizeof groups, "groups=0x%08X", static_cast<unsigned>(identity.SupportedGroups));
    detail = groups;
    return Answer(ReplySpec{});
  }

  ReplySpec EntryPoints(const TW_ENTRYPOINT* entry_points) {
    std::lock_guard lock(mutex_);
    if (settings_.refuse_entry_points) return Answer(kProtocol);
    if (entry_points->Size != sizeof(TW_ENTRYPOINT)) return Answer(ReplySpec{TWRC_FAILURE, TWCC_BADVALUE});
    entry_points_ = *entry_points;
    return Answer(ReplySpec{});
  }

  ReplySpec Open(const TW_IDENTITY& application, const TW_IDENTITY& self, std::string& detail) {
    std::lock_guard lock(mutex_);
    const TW_UINT32 id = application.Id;
    detail = "app=" + std::to_string(id) + " " +
             std::string(application.ProductName, strnlen(application.ProductName, sizeof application.ProductName));
    if (settings_.refuse_open) return Answer(ReplySpec{TWRC_FAILURE, *settings_.refuse_open});
    if (!entry_points_) return Answer(ReplySpec{TWRC_FAILURE, TWCC_SEQERROR});
    if (sources_.count(id)) return Answer(ReplySpec{TWRC_FAILURE, TWCC_MAXCONNECTIONS});
    std::unique_ptr<Backend> backend = MakeBackend(settings_.backend);
    if (!backend) return Answer(ReplySpec{TWRC_FAILURE, TWCC_OPERATIONERROR});
    auto source = std::make_shared<Source>(settings_, *entry_points_, application, self, std::move(backend));
    source->Open();
    sources_[id] = std::move(source);
    ++g_open_sources;
    return Answer(ReplySpec{});
  }

  ReplySpec Close(TW_UINT32 id) {
    std::shared_ptr<Source> source;
    {
      std::lock_guard lock(mutex_);
      auto it = sources_.find(id);
      if (it == sources_.end()) return Answer(ReplySpec{TWRC_FAILURE, TWCC_SEQERROR});
      if (const ReplySpec allowed = it->second->CloseAllowed(); allowed.rc != TWRC_SUCCESS) return allowed;
      source = std::move(it->second);
      sources_.erase(it);
    }
    // Its thread ends before the answer, so that the library can go.
    source->Close();
    source.reset();
    --g_open_sources;
    return Outside(ReplySpec{});
  }

  std::shared_ptr<Source> Find(TW_UINT32 id) {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(id);
    return it == sources_.end() ? nullptr : it->second;
  }

  TW_UINT16 Condition() {
    std::lock_guard lock(mutex_);
    return condition_;
  }

  // The reply of a call outside an open session, whose condition DAT_STATUS
  // reports then; with the lock held.
  ReplySpec Answer(const ReplySpec& reply) {
    condition_ = reply.condition;
    return reply;
  }
  ReplySpec Outside(const ReplySpec& reply) {
    std::lock_guard lock(mutex_);
    return Answer(reply);
  }

  static constexpr ReplySpec kProtocol{TWRC_FAILURE, TWCC_BADPROTOCOL};

  std::mutex mutex_;
  Settings settings_;
  std::optional<TW_ENTRYPOINT> entry_points_;
  TW_UINT16 condition_ = TWCC_SUCCESS;
  std::map<TW_UINT32, std::shared_ptr<Source>> sources_;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// The application unloads the library once its sources are closed: nothing
// of the library runs any more, so the support library's logging state of
// this copy goes with it instead of staying behind unreachable. At the end of
// a process that still has a source open it stays, for the source's threads.
__attribute__((destructor)) void OnUnload() {
  if (g_open_sources == 0) ReleaseModuleLogState();
}

}  // namespace
}  // namespace twain_ds

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
  return twain_ds::TheLibrary().Entry(origin, dg, dat, msg, data);
}
