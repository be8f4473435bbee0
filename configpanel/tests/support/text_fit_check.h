// The language sweeps' rules: every text of the pages fits, or (for a page
// whose English texts do not all fit) a translation fits wherever the
// English text fits. The runs report, per widget of a page, whether its
// text fits.
#pragma once

#include <map>
#include <string>

// Object name -> whether the widget's text fits.
using TextFits = std::map<std::string, bool>;

// Fails for each widget whose text fits in `english` but is not shown or
// does not fit in `translated`, the run of `language`.
void ExpectFitsWhereEnglishFits(const TextFits& english, const TextFits& translated, const std::string& language);
// Fails for each widget whose text does not fit in the run of `language`.
void ExpectEveryTextFits(const TextFits& fits, const std::string& language);
