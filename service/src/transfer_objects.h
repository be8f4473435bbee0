// Objects of the transfer library's classes (rings, buffers, block
// descriptors) as CoCreateInstance makes them, from class objects asked for
// once in the process: every Read makes a ring and a block descriptor, and
// each CoCreateInstance looked the class up in the registry again (a few
// percent of the service's processor time on a page).
//
// A class object is kept only once CoGetClassObject gave it, and is locked
// (IClassFactory::LockServer) so that its library stays loaded while it is
// kept; it is never released. A failure is CoCreateInstance's and is asked
// again on the next call. The class's registration is read at the first call
// only.
#pragma once

#include "platform/com.h"

HRESULT CreateTransferObject(REFCLSID clsid, REFIID iid, void** object);
