/*
 * Finds a bundled page file by joining the resource root with its site path and asking GIO's
 * registered resources.
 */
#include "shell/page_resources.hpp"

#include <gio/gio.h>

#include <string>

namespace quiverly::shell::page_resources {

GBytes* lookup(std::string_view path)
{
    std::string key = std::string(root) + std::string(path);
    return g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace quiverly::shell::page_resources
