/*
 * Answers modal message boxes with a timer that this object owns. The constructor starts the
 * polling, and Poll records and answers whichever box is active. Wait runs the event loop until
 * the answers are used up, and the destructor fails the test for any answer left over.
 */
#include "modal_boxes.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

namespace {

constexpr int kPollIntervalMs = 5;

}  // namespace

// The answers go into a deque so that Poll can take them from the front, in the order the test
// gave them.
ModalBoxes::ModalBoxes(std::vector<QMessageBox::StandardButton> answers) : answers_(answers.begin(), answers.end()) {
  connect(&poll_, &QTimer::timeout, this, &ModalBoxes::Poll);
  poll_.start(kPollIntervalMs);
}

ModalBoxes::~ModalBoxes() {
  poll_.stop();
  // The timer is stopped first, so no Poll runs during this check. Answers still queued fail the
  // test whether or not Wait was called.
  EXPECT_TRUE(answers_.empty()) << answers_.size() << " expected box(es) never appeared";
}

bool ModalBoxes::Wait(int timeout_ms) {
  const bool done = QTest::qWaitFor([this] { return answers_.empty(); }, timeout_ms);
  EXPECT_TRUE(done) << answers_.size() << " expected box(es) did not appear within " << timeout_ms << " ms";
  return done;
}

void ModalBoxes::Poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // Nothing happens on a tick with no modal widget, a modal widget that is not a QMessageBox, or a
  // box not yet shown.
  if (!box || !box->isVisible()) return;
  ModalBoxRecord record;
  record.icon = box->icon();
  record.title = box->windowTitle();
  record.text = box->text();
  record.buttons = box->standardButtons();
  // A box with no default button records NoButton.
  record.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
  QAbstractButton* press = nullptr;
  if (!answers_.empty()) {
    record.pressed = answers_.front();
    answers_.pop_front();
    press = box->button(record.pressed);
    EXPECT_NE(press, nullptr) << "the box \"" << record.text.toStdString() << "\" has no such button";
  } else {
    record.expected = false;
    ADD_FAILURE() << "an unexpected box: \"" << record.title.toStdString() << "\": \"" << record.text.toStdString()
                  << "\"";
    // With no answers left, the box is still closed through its escape button, so the code under
    // test is not left inside the box's event loop.
    press = box->escapeButton();
  }
  boxes_.push_back(record);
  if (press) {
    press->click();
  } else {
    // A box that lacks the chosen button or an escape button is closed by rejecting it.
    box->reject();
  }
}
