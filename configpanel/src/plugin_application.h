// The plug-in's Qt application object: a host that is no Qt program has
// none, and the plug-in's widgets need one.
#pragma once

// Makes a QApplication when the process has no application object; true
// when it made one.
bool MakeApplicationIfNone();
