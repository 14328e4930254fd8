#pragma once

#include <nlohmann/json_fwd.hpp>

// The JSON type's name alone, for headers that only pass it along; whatever reads or
// builds values includes core/json.hpp.
namespace glimmets {

// Objects keep their keys in insertion order.
using Json = nlohmann::ordered_json;

}  // namespace glimmets
