// The shape the link rule's tests meet: a private folder of the
// administrator's, and a link to it that another user planted in that
// user's own folder. Making another user's files needs the administrator.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tools_testing {

struct PlantedLink {
  static constexpr uid_t kOwner = 65534;  // nobody
  std::filesystem::path target;           // the private folder (0700)
  std::filesystem::path folder;           // the other user's folder
  std::filesystem::path link;             // folder/planted, the other user's link to target
  // What the link rule answers the administrator who names the link.
  std::string refusal() const {
    return "the link " + link.string() + " in " + folder.string() +
           ", a folder of nobody (uid 65534), belongs to nobody (uid 65534), not to you; it is not followed";
  }
};

// Makes base/private, base/theirs (the other user's) and the link
// base/theirs/planted to base/private.
inline void plant_link(const std::filesystem::path& base, PlantedLink& planted) {
  planted = {base / "private", base / "theirs", base / "theirs" / "planted"};
  std::filesystem::create_directory(planted.target);
  ASSERT_EQ(::chmod(planted.target.c_str(), 0700), 0);
  std::filesystem::create_directory(planted.folder);
  ASSERT_EQ(::chown(planted.folder.c_str(), PlantedLink::kOwner, PlantedLink::kOwner), 0);
  std::filesystem::create_directory_symlink(planted.target, planted.link);
  ASSERT_EQ(::lchown(planted.link.c_str(), PlantedLink::kOwner, PlantedLink::kOwner), 0);
}

}  // namespace tools_testing
