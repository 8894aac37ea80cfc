// The page's files, compiled into the program as a compressed GResource bundle that the
// program registers before the shell starts.
#pragma once

#include <glib.h>

#include <string_view>

namespace quiverly::shell::page_resources {

// The resource path under which the page's files are keyed by their path from the site root.
inline constexpr std::string_view root = "/com/tessary/quiverly/page";

// The file's bytes (decompressed), or null when there is no such file.
GBytes* lookup(std::string_view path);

}  // namespace quiverly::shell::page_resources
