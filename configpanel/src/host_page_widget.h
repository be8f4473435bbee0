// HostPageWidget: the Qt window of a page that lives in a native host's
// property sheet. It is a top-level window bound to the host's page window
// (platform/window.h); there is no embedding in a window system:
// - it makes a child window record of the page for itself, the record a
//   native child window of the page would have, with its own window id;
// - it keeps that record's rectangle equal to its own geometry when it is
//   shown or resized, so the host sees the page's real size;
// - it moves itself when the host moves the record (SetWindowPos);
// - it starts over the page's top-left corner, at the size of its content
//   (the widgets made inside it) when first shown.
// It destroys its record with itself.
#pragma once

#include <QtWidgets/QWidget>

#include "platform/window.h"

class HostPageWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HostPageWidget(HWND page);
  ~HostPageWidget() override;

  // The widget's own window record, a child of the page window.
  HWND record() const { return record_; }

  // The bounding rectangle of the widgets inside, also before they are shown.
  QSize sizeHint() const override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The record's rectangle := the widget's geometry.
  void UpdateRecord();
  // The widget's position := the record's.
  void FollowRecord();

  HWND record_;
};
