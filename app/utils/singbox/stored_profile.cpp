#include "app/utils/singbox/stored_profile.h"

#include <stdexcept>

// Interim until the profile and settings stores are in the tree: building from the stores fails
// with a clear error; building from a given profile (SingboxSectionBuilders::forProfile) works.
ApiSingboxConfigModel storedProfile() { throw std::runtime_error("配置存储尚不可用"); }

bool storedEnableIpv6() { throw std::runtime_error("配置存储尚不可用"); }
