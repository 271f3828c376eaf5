/*
 * Finds an embedded resource by scanning the table in order; the returned view points at the
 * table's bytes, uncopied.
 */
#include "terminal/TerminalResources.h"

namespace tovrik {

std::optional<std::string_view> FindEmbeddedResource(std::string_view name) {
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const TEmbeddedResource& r = kEmbeddedResources[i];
    if (name == r.Name) return std::string_view(reinterpret_cast<const char*>(r.Data), r.Size);
  }
  return std::nullopt;
}

}  // namespace tovrik
