// The local file that a URL names: file:///path, or file://localhost/path.
#pragma once

#include <optional>
#include <string>

namespace velnoria::desktop {

// The path of a file:// URL on this machine, percent escapes decoded; nothing
// for another scheme, another host or a URL without a path.
std::optional<std::string> LocalFileOfUrl(const std::string& url);

}  // namespace velnoria::desktop
