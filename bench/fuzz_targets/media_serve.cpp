// The media scheme's requests: any path a page may ask for, answered from a media folder that
// holds a picture beside a link to a file outside the folder, a link to the picture, a FIFO and a
// folder, all under valid media file names. Only the picture itself is ever answered: nothing
// outside the folder is read and no link is followed.
#include "fuzz_check.h"
#include "fuzz_media.h"
#include "orvel/fsutil.h"
#include "orvel_launcher/content/media_scheme.h"

namespace fs = std::filesystem;
namespace media = orvel_fuzz::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The scheme answers from the media folder of the data folder it is given the door of.
  static const orvel_core::fsutil::Tree folder =
      orvel_core::fsutil::Tree::open(media::make_folder().parent_path(),
                                     orvel_core::error::IoOp::Open)
          .value();
  static const std::string picture = media::picture();
  std::string_view path = orvel_fuzz::text_of(data, size);
  const auto r = orvel_launcher::main::serve_media(folder, path);
  if (r.status != 200) {
    ORVEL_FUZZ_CHECK(r == orvel_launcher::main::MediaResponse{});
    return 0;
  }
  while (path.starts_with('/'))
    path.remove_prefix(1);
  ORVEL_FUZZ_CHECK(path == picture);
  ORVEL_FUZZ_CHECK(r.body == media::kPicture);
  ORVEL_FUZZ_CHECK(r.content_type == "image/png");
  return 0;
}
