// The archive of a launcher update, installed over an application folder as the self-update does
// once the signature held.
//
// The first byte picks the form: even, the rest is a tar that the target compresses with gzip
// first (so the run explores the archive rather than the compression); odd, the rest is the
// update file as downloaded. After every installation the folder's parent holds the application
// folder alone (no temporary folder left behind); a refused update left the folder as it was; an
// accepted one holds the launcher's executable, and each of its links resolves inside it.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "orvel_launcher/self_update/updater_install.h"

namespace fs = std::filesystem;
namespace updater = orvel_launcher::updater;

namespace {

constexpr std::string_view kExecutable = "OrvelLauncher";
constexpr std::string_view kOldLauncher = "the installed launcher";

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  ORVEL_FUZZ_CHECK(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
                   Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ORVEL_FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Installed {
  fs::path parent;
  fs::path folder;
  std::optional<updater::InstallLock> lock;

  Installed() {
    std::string root = (fs::temp_directory_path() / "orvel-fuzz-update-XXXXXX").string();
    ORVEL_FUZZ_CHECK(::mkdtemp(root.data()) != nullptr);
    parent = root;
    folder = parent / "orvel-launcher";
    reset();
    auto taken = updater::InstallLock::try_acquire(folder);
    ORVEL_FUZZ_CHECK(taken.has_value());
    lock.emplace(std::move(*taken));
  }

  void reset() const {
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::ofstream(folder / kExecutable, std::ios::binary) << kOldLauncher;
  }

  bool untouched() const {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      (void)e;
      ++entries;
    }
    return entries == 1 && fs::is_regular_file(fs::symlink_status(folder / kExecutable)) &&
           read_all(folder / kExecutable) == kOldLauncher;
  }

  bool alone() const {
    for (const auto& e : fs::directory_iterator(parent))
      if (e.path() != folder) return false;
    return true;
  }

  bool links_stay_inside() const {
    const fs::path inside = fs::canonical(folder);
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_symlink()) continue;
      std::error_code ec;
      const fs::path resolved = fs::weakly_canonical(e.path(), ec);
      if (ec) continue;  // a loop of links leads nowhere
      const auto [end, _] = std::ranges::mismatch(inside, resolved);
      if (end != inside.end()) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return orvel_fuzz::quiet_log();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Installed installed;
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::vector<std::uint8_t> archive =
      data[0] % 2 == 0 ? gzip(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());

  const auto done =
      updater::install_archive(archive, installed.folder, kExecutable, *installed.lock);
  ORVEL_FUZZ_CHECK(installed.alone());
  if (!done) {
    ORVEL_FUZZ_CHECK(!done.error().empty());
    ORVEL_FUZZ_CHECK(installed.untouched());
    return 0;
  }
  const auto executable = fs::symlink_status(installed.folder / kExecutable);
  ORVEL_FUZZ_CHECK(fs::is_regular_file(executable) &&
                   (executable.permissions() & fs::perms::owner_exec) != fs::perms::none);
  ORVEL_FUZZ_CHECK(installed.links_stay_inside());
  installed.reset();
  return 0;
}
