/*
 * Turns per-widget fit maps into non-fatal gtest failures, one per widget that breaks the rule, so
 * every offending widget is reported in one run.
 */
#include "text_fit_check.h"

#include <gtest/gtest.h>

void ExpectFitsWhereEnglishFits(const TextFits& english, const TextFits& translated, const std::string& language) {
  for (const auto& [name, fits] : english) {
    // Widgets that already overflow in English ask nothing of the translation, and widgets that
    // only the translation shows are not checked.
    if (!fits) continue;
    const auto shown = translated.find(name);
    if (shown == translated.end()) {
      ADD_FAILURE() << name << " is not shown in " << language;
    } else {
      EXPECT_TRUE(shown->second) << name << " fits in English but not in " << language;
    }
  }
}

void ExpectEveryTextFits(const TextFits& fits, const std::string& language) {
  for (const auto& [name, fit] : fits) EXPECT_TRUE(fit) << name << " does not fit in " << language;
}
