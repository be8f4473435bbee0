/*
 * Resolves a path and accepts it only when every component of the resolved folder begins it.
 */
#include "path_containment.h"

#include <algorithm>
#include <system_error>

std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& path,
                                                   const std::filesystem::path& folder) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path outer = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  std::filesystem::path inner = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // Whole components are compared, so /a/bc is not inside /a/b; a path equal to the folder itself
  // counts as inside.
  const auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (outer_end != outer.end()) return std::nullopt;
  return inner;
}
