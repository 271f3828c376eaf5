// Data resources embedded in the program: the terminal's character-set and keyboard
// maps, compiled at build time from the tables under resources/terminal/.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovrik {

struct TEmbeddedResource {
  const char* Name;
  const unsigned char* Data;
  size_t Size;
};

// The generated table of every embedded resource.
extern const TEmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

// The bytes of the resource of that name (exact, case-sensitive), or nothing.
std::optional<std::string_view> FindEmbeddedResource(std::string_view name);

}  // namespace tovrik
