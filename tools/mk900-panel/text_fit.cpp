/*
 * Finds the text a widget shows and checks whether it shows whole. text_fits needs three things:
 * the widget is at least its hinted size, its rectangle lies inside the page, and no other visible
 * child of the page overlaps it. All rectangles are compared in page coordinates through PlaceIn.
 */
#include "text_fit.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

namespace panelhost {

namespace {

// `widget`'s place in `page`'s coordinates.
QRect PlaceIn(const QWidget& widget, const QWidget& page) {
  return QRect(widget.mapTo(&page, QPoint(0, 0)), widget.size());
}

// Whether a shown widget of `page` that neither holds `widget` nor lies in
// it covers part of it.
bool Covered(const QWidget& widget, const QWidget& page) {
  const QRect place = PlaceIn(widget, page);
  for (const QWidget* other : page.findChildren<QWidget*>()) {
    // Hidden widgets and separate windows are skipped. A parent or child of the widget always
    // overlaps it, so neither counts.
    if (other == &widget || !other->isVisible() || other->isWindow()) continue;
    if (other->isAncestorOf(&widget) || widget.isAncestorOf(other)) continue;
    if (PlaceIn(*other, page).intersects(place)) return true;
  }
  return false;
}

}  // namespace

std::optional<QString> shown_text(const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (const auto* box = qobject_cast<const QComboBox*>(&widget)) return box->currentText();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(&widget)) return spin->text();
  return std::nullopt;
}

bool text_fits(const QWidget& widget, const QWidget& page) {
  const QSize hint = widget.sizeHint();
  const auto* label = qobject_cast<const QLabel*>(&widget);
  // For a word-wrapped label, the height it needs at its current width replaces the hint's height.
  // The width test still compares against the hint.
  const int needed_height = label && label->wordWrap() ? label->heightForWidth(widget.width()) : hint.height();
  const bool whole = widget.width() >= hint.width() && widget.height() >= needed_height;
  return whole && page.rect().contains(PlaceIn(widget, page)) && !Covered(widget, page);
}

}  // namespace panelhost
