// The plug-in library's own exports and hooks. moc writes the Qt plug-in
// entry points for ZQScannerQTModule (qt_plugin_instance makes the root
// object with the plug-in constructor, and a new one once a host deleted
// it); the library adds the verification text of older Qt plug-in
// loaders, its file version, and the marshalling of IQRMHAL, since a host
// may hand the module a scanner object of another process.
#include "mk900/qrmhal.h"
#include "platform/module.h"

MK900_FILE_VERSION(1, 0, 0, 1);

namespace {

__attribute__((constructor)) void OnLoad() { platform::register_marshal_table(kQRMHALMarshalTable); }

__attribute__((destructor)) void OnUnload() { platform::unregister_marshal_table(kQRMHALMarshalTable); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* qt_plugin_query_verification_data() {
  return "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.7.0\ndebug=false\n"
         "buildkey=Windows x64 msvc release full-config";
}
