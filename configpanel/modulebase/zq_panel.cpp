/*
 * Forwards show, hide and resize events as signals, each emitted after the base handler has run.
 */
#include "zq_panel.h"

ZQPanel::ZQPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void ZQPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit shown();
  // One slot can follow both states: true here, false on hide.
  emit viewChanged(true);
}

void ZQPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit hidden();
  emit viewChanged(false);
}

void ZQPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit resized();
}
