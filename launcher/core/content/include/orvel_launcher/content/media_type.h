// Content types of cached launcher images, named by their content digest. The media handler serves
// only names this accepts, and the content cache stores only such images. Pure; safe from any
// thread.
#pragma once

#include <optional>
#include <string_view>

namespace orvel_launcher::content {

// The content type of `file_name` when it is exactly 64 lowercase hexadecimal digits, a dot and
// one of the extensions jpeg, jpg, png, gif, webp (case-sensitive); nothing for any other name.
std::optional<std::string_view> media_content_type(std::string_view file_name);

}  // namespace orvel_launcher::content
