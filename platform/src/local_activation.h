// Activation of classes served by local servers (programs of their own).
#pragma once

#include <string>

#include "platform/com_interfaces.h"

namespace platform::detail {

// The class object of `clsid` from its running server, which is started
// first when it is not running: a proxy for IClassFactory (or IUnknown)
// whose every activation is a connection of its own.
// - A class whose AppID names a LocalService is started through
//   start_local_service(); else HKCR\CLSID\{clsid}\LocalServer32 names the
//   program, executed as that one path with the argument "-Embedding",
//   never through a shell, and only from inside the root's install folders
//   (else CO_E_SERVER_EXEC_FAILURE, reported on stderr).
// - REGDB_E_CLASSNOTREG when neither is registered; CO_E_SERVER_EXEC_FAILURE
//   when the started program ends, or 30 s pass, before its endpoint takes
//   connections, when another process's start holds the class's start
//   lock for 90 s, or for a member of a shared root, which starts no server
//   (each said on stderr); E_NOINTERFACE for another interface.
HRESULT local_server_class_object(REFCLSID clsid, REFIID riid, void** ppv);

// Starts the service named by a class's AppID LocalService, through the
// service manager; the class's endpoint is then awaited as for a program.
HRESULT start_local_service(const std::string& service_name);

}  // namespace platform::detail
