// ZQFrame: a frame that comes to the front of its siblings when pressed.
#pragma once

#include <QtWidgets/QFrame>

class ZQFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ZQFrame(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
