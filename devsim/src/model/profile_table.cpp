/*
 * Joins the MK900 and framed profile lists into one table, built once, with the MK900 entries
 * first. find_profile searches it by exact name.
 */
#include "devsim/profile_table.h"

#include <vector>

namespace devsim {

std::span<const NamedProfile> profile_table() {
  static const std::vector<NamedProfile> table = [] {
    std::vector<NamedProfile> all;
    // The function-local static is built on first use only. Because it is never changed
    // afterwards, pointers from find_profile stay valid, and a name found in both lists resolves
    // to the MK900 entry.
    for (auto models : {mk900_profiles(), framed_profiles()}) all.insert(all.end(), models.begin(), models.end());
    return all;
  }();
  return table;
}

const NamedProfile* find_profile(std::string_view name) {
  for (const NamedProfile& profile : profile_table()) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

}  // namespace devsim
