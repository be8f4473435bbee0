/*
 * A frame that raises itself above its siblings on each press.
 */
#include "zq_frame.h"

ZQFrame::ZQFrame(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

void ZQFrame::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  raise();
}
