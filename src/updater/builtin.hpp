// The updater settings compiled into this program (builtin_config.cpp, made per build).
#pragma once

#include <string>

#include "updater/feed.hpp"

namespace quiverly::updater {

// The JSON text of the application configuration's `updater` entry.
std::string builtin_config_json();

// Transport settings of this build: the system's certificates, or a test authority in a
// build made to test updates against a loopback feed.
ClientOptions builtin_client_options();

}  // namespace quiverly::updater
