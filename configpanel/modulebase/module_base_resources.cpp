/*
 * Registers and releases the qrmdriverconfigui resource set through Qt's macros.
 */
#include "module_base_resources.h"

#include <QtCore/QtGlobal>

void RegisterModuleBaseResources() { Q_INIT_RESOURCE(qrmdriverconfigui); }

void UnregisterModuleBaseResources() { Q_CLEANUP_RESOURCE(qrmdriverconfigui); }
