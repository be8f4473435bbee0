#include "text_fit.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

namespace panelhost {

std::optional<QString> shown_text(const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  if (const auto* box = qobject_cast<const QComboBox*>(&widget)) return box->currentText();
  return std::nullopt;
}

bool text_fits(const QWidget& widget, const QWidget& page) {
  const QSize hint = widget.sizeHint();
  const auto* label = qobject_cast<const QLabel*>(&widget);
  const int needed_height = label && label->wordWrap() ? label->heightForWidth(widget.width()) : hint.height();
  const bool whole = widget.width() >= hint.width() && widget.height() >= needed_height;
  const QRect inside(widget.mapTo(&page, QPoint(0, 0)), widget.size());
  return whole && page.rect().contains(inside);
}

}  // namespace panelhost
