// Whether a page shows its texts whole: a label, button, check box, combo
// box or spin box is at least as large as its size hint (a word-wrapped
// label: as high as its text needs at its width; a combo box: as wide as
// its longest entry needs; a spin box: as wide as its longest value with
// its suffix needs), lies inside the page, and no other shown widget of
// the page covers any part of it.
#pragma once

#include <QtWidgets/QWidget>
#include <optional>

namespace panelhost {

// The text that `widget` shows, when it is a label, button, check box,
// combo box (its current entry) or spin box (its value with prefix and
// suffix); nullopt for any other widget.
std::optional<QString> shown_text(const QWidget& widget);
// Whether `widget`, a descendant of `page`, shows its whole text.
bool text_fits(const QWidget& widget, const QWidget& page);

}  // namespace panelhost
