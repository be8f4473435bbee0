// ModalBoxes: answers the modal message boxes that the code under test
// shows, as a user would. While it lives, a timer polls
// QApplication::activeModalWidget() every few milliseconds (also inside
// the box's own event loop); each box found is recorded (icon, title, text,
// buttons, default button) and answered with the next answer the test
// gave. A box beyond the answers is closed with its escape button and
// fails the test; an answer left unused when Wait gives up fails it too.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <deque>
#include <vector>

struct ModalBoxRecord {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QMessageBox::StandardButton pressed = QMessageBox::NoButton;
  bool expected = true;  // false: more boxes came than answers
};

class ModalBoxes : public QObject {
 public:
  // Answers boxes with `answers`, in order.
  explicit ModalBoxes(std::vector<QMessageBox::StandardButton> answers = {});
  ~ModalBoxes() override;

  // Adds an answer for a later box.
  void Answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
  // Waits, running the event loop, until every answer was used; false
  // (and a test failure) after `timeout_ms`.
  bool Wait(int timeout_ms = 10000);
  // The boxes seen so far, oldest first.
  const std::vector<ModalBoxRecord>& boxes() const { return boxes_; }

 private:
  void Poll();

  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<ModalBoxRecord> boxes_;
  QTimer poll_;
};
