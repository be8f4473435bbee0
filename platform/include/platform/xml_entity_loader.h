// libxml2's external-entity loader. libxml2 keeps one loader for the whole
// process, and it outlives the library that sets it: a library unloaded
// after setting a loader of its own would leave libxml2 calling into
// unmapped code. So the loader lives here, in the library that is never
// unloaded, and it loads nothing by itself: it hands a request to the
// server the calling thread has installed for the time of one call (a
// schema set compiled from memory), and refuses every other request.
#pragma once

struct _xmlParserInput;
struct _xmlParserCtxt;

namespace platform {

// Serves `url` for `context` from `data`, or refuses it with null.
using XmlEntityServer = _xmlParserInput* (*)(const char* url, _xmlParserCtxt* context, const void* data);

// The loader to give xmlSetExternalEntityLoader.
_xmlParserInput* xml_entity_loader(const char* url, const char* id, _xmlParserCtxt* context);

// Installs `server` with `data` on the calling thread while the object
// lives; scopes nest.
class XmlEntityScope {
 public:
  XmlEntityScope(XmlEntityServer server, const void* data);
  ~XmlEntityScope();
  XmlEntityScope(const XmlEntityScope&) = delete;
  XmlEntityScope& operator=(const XmlEntityScope&) = delete;

 private:
  XmlEntityServer previous_server_;
  const void* previous_data_;
};

}  // namespace platform
