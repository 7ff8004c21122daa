#include "update/system.h"

namespace taluvo {

// Any byte but '/' and NUL may stand in a name, and a NUL never reaches here.
std::string file_name_for_system(std::string_view component) {
  return std::string(component);
}

std::filesystem::path fallback_temp_directory() {
  return "/tmp";
}

}  // namespace taluvo
