// The tests' Qt application: made on first use on the offscreen platform,
// and kept for the rest of the process, as a host keeps its own.
#pragma once

#include <QtWidgets/QApplication>
#include <iosfwd>

// Makes the application object when the process has none. A test that
// must start without one (each test runs in its own process under ctest)
// calls nothing that makes one first.
QApplication& TestApplication();
// Chooses the offscreen platform for an application made later by the
// code under test.
void UseOffscreenPlatform();

// A picture file as a pixmap made from it shows it. A pixmap keeps
// premultiplied alpha, and how the way back rounds depends on the
// processor's vector unit, so both sides of a comparison take that path.
QImage PixmapImage(const QString& file);

// Test failures show Qt's strings as text.
void PrintTo(const QString& text, std::ostream* out);
