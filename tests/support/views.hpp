#pragma once

#include <string>
#include <utility>

#include "core/views.hpp"

namespace glimmets::testing {

// A glimmet view with only what sorting it onto a screen reads.
inline GlimmetView view(std::string id, std::string cwd, std::string config) {
  GlimmetView v;
  v.sessionId = std::move(id);
  v.cwd = std::move(cwd);
  v.configDir = std::move(config);
  return v;
}

}  // namespace glimmets::testing
