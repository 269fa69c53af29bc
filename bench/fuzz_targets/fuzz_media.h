// The media folder the media scheme's target answers from, shared with the seed generator so the
// seeds name its files: a picture, a link to a file outside the folder, a link to the picture,
// a FIFO and a folder, each under a valid media file name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "orvel/hash.h"

namespace orvel_fuzz::media {

inline constexpr std::string_view kPicture = "a picture in the media folder";
inline constexpr std::string_view kOutside = "a file beside the media folder";

inline std::string name(std::string_view content, std::string_view extension) {
  return orvel_core::hash::blake3(content).to_string() + "." + std::string(extension);
}

inline std::string picture() {
  return name(kPicture, "png");
}
inline std::string link_outside() {
  return name("link outside", "png");
}
inline std::string link_inside() {
  return name("link inside", "jpg");
}
inline std::string fifo() {
  return name("fifo", "gif");
}
inline std::string folder() {
  return name("folder", "webp");
}

// A fresh folder under the temporary folder with the media folder inside, answered; left behind
// on exit (the run is a test program, and the folder is small).
inline std::filesystem::path make_folder() {
  namespace fs = std::filesystem;
  const auto write = [](const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  std::string root = (fs::temp_directory_path() / "orvel-fuzz-media-XXXXXX").string();
  ORVEL_FUZZ_CHECK(::mkdtemp(root.data()) != nullptr);
  const fs::path dir = fs::path(root) / "media";
  fs::create_directory(dir);
  write(dir / picture(), kPicture);
  write(fs::path(root) / "outside.png", kOutside);
  fs::create_symlink("../outside.png", dir / link_outside());
  fs::create_symlink(picture(), dir / link_inside());
  ORVEL_FUZZ_CHECK(::mkfifo((dir / fifo()).c_str(), 0600) == 0);
  fs::create_directory(dir / folder());
  return dir;
}

}  // namespace orvel_fuzz::media
