/*
 * Routes entity loads to a per-thread server; each scope installs its server and data and restores
 * the previous pair on destruction, so scopes nest.
 */
#include "platform/xml_entity_loader.h"

namespace platform {
namespace {

thread_local XmlEntityServer t_server = nullptr;
thread_local const void* t_data = nullptr;

}  // namespace

_xmlParserInput* xml_entity_loader(const char* url, const char* /*id*/, _xmlParserCtxt* context) {
  // With no server installed, loading fails.
  return t_server ? t_server(url, context, t_data) : nullptr;
}

XmlEntityScope::XmlEntityScope(XmlEntityServer server, const void* data)
    : previous_server_(t_server), previous_data_(t_data) {
  t_server = server;
  t_data = data;
}

XmlEntityScope::~XmlEntityScope() {
  t_server = previous_server_;
  t_data = previous_data_;
}

}  // namespace platform
