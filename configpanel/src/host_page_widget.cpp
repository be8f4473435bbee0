/*
 * Keeps a top-level Qt widget and a native child record of the host's page window in step: the
 * constructor places the widget over the page and makes the record, show and resize events push
 * the widget's geometry into the record, and the record's observer pulls host moves back into the
 * widget's position.
 */
#include "host_page_widget.h"

namespace {

QRect ScreenRect(HWND window) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return {};
  // GetWindowRect's right and bottom lie outside the rectangle, while QRect's corner form includes
  // them, so screen 0..100 becomes 0..99.
  return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

}  // namespace

HostPageWidget::HostPageWidget(HWND page) {
  const QRect area = ScreenRect(page);
  move(area.topLeft());
  record_ =
      platform::create_window(IsWindow(page) ? page : nullptr, 0, {area.left(), area.top(), area.left(), area.top()});
  platform::set_window_observer(record_, [this](HWND) { FollowRecord(); });
}

HostPageWidget::~HostPageWidget() { DestroyWindow(record_); }

QSize HostPageWidget::sizeHint() const {
  QRect content;
  for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Only children hidden on purpose are left out, so widgets not yet shown still count towards
    // the size.
    const bool hidden = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (!child->isWindow() && !hidden) content |= child->geometry();
  }
  return content.isValid() ? QSize(content.right() + 1, content.bottom() + 1) : QWidget::sizeHint();
}

void HostPageWidget::setVisible(bool visible) {
  if (visible && !testAttribute(Qt::WA_Resized)) resize(sizeHint());
  QWidget::setVisible(visible);
}

void HostPageWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  platform::set_native_window(record_, static_cast<uintptr_t>(winId()));
  UpdateRecord();
}

void HostPageWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateRecord();
}

void HostPageWidget::UpdateRecord() {
  const QRect area = geometry();
  POINT corner{area.left(), area.top()};
  // SetWindowPos takes the parent's client coordinates, so the widget's screen corner is mapped
  // into the page first; a record without parent keeps screen coordinates.
  if (HWND page = GetParent(record_)) ScreenToClient(page, &corner);
  SetWindowPos(record_, nullptr, corner.x, corner.y, area.width(), area.height(), SWP_NOZORDER);
}

void HostPageWidget::FollowRecord() {
  const QRect area = ScreenRect(record_);
  if (area.isValid() && area.topLeft() != geometry().topLeft()) setGeometry(QRect(area.topLeft(), size()));
}
