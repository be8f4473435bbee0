// ZQPanel: a widget that tells when it is shown, hidden or resized. The
// modules build their pages on it.
#pragma once

#include <QtWidgets/QWidget>

class ZQPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ZQPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 signals:
  void shown();
  void hidden();
  void resized();
  void viewChanged(bool _bIsDisplayed);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
