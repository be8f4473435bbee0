/*
 * Keeps a process-wide table of factory functions keyed by class id, guarded by one mutex, and
 * creates objects through it. Registering drops any earlier entry for the id, and an empty factory
 * only removes it.
 */
#include "common/diag_config.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct ClassRegistry {
  std::mutex mutex;
  std::vector<std::pair<CLSID, DiagClassFactory>> factories;
};

ClassRegistry& class_registry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterDiagClassFactory(const CLSID& clsid, DiagClassFactory factory) {
  auto& registry = class_registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.factories, [&](const auto& entry) { return entry.first == clsid; });
  if (factory) registry.factories.emplace_back(clsid, std::move(factory));
}

HRESULT CreateDiagConfigInstance(const CLSID& clsid, std::shared_ptr<IDiagConfig>* object) {
  if (object == nullptr) return E_POINTER;
  object->reset();
  DiagClassFactory factory;
  {
    auto& registry = class_registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& [id, entry] : registry.factories) {
      if (id == clsid) factory = entry;
    }
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  *object = factory();
  // A factory that returns null counts as a failed start, not a missing class.
  return *object ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}
