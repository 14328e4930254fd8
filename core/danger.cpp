#include "core/danger.hpp"

// Placeholder until the analysis lands.
namespace glimmets {
bool is_dangerous(std::string_view, int) { return false; }
}  // namespace glimmets
