// A shared library in the place of a partner's plug-in that is no Qt
// plug-in: Qt's plug-in loader finds no plug-in data in it.
extern "C" __attribute__((visibility("default"))) int partner_panel_plain_library() { return 1; }
