// tickets.json as a user or another program may have left it: loaded, then saved as the report
// list saves it after a change. A file that does not parse is kept aside byte for byte; what is
// saved is private to the user, within the ticket limit, keeps no key without its ticket, and
// loads back as the store that was saved.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_check.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel_launcher/reports/tickets.h"

namespace fs = std::filesystem;
namespace tickets = orvel_launcher::tickets;

namespace {

fs::path make_folder() {
  std::string root = (fs::temp_directory_path() / "orvel-fuzz-tickets-XXXXXX").string();
  ORVEL_FUZZ_CHECK(::mkdtemp(root.data()) != nullptr);
  return root;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return orvel_fuzz::quiet_log();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = make_folder();
  const fs::path file = dir / tickets::kFileName;
  const fs::path aside =
      dir / (std::string(tickets::kFileName) + std::string(tickets::kUnreadableSuffix));
  fs::remove(aside);
  const std::string_view text = orvel_fuzz::text_of(data, size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  static orvel_core::fsutil::Tree folder =
      orvel_core::fsutil::Tree::open(dir, orvel_core::error::IoOp::Open).value();
  // The file was just written: it can be read, damaged or not.
  auto loaded = tickets::Store::load(folder);
  ORVEL_FUZZ_CHECK(loaded.has_value());
  tickets::Store store = std::move(*loaded);
  const bool parses = orvel_core::json::from_json<tickets::Store>(text).has_value();
  if (!parses) ORVEL_FUZZ_CHECK(store.tickets.empty() && store.keys.empty());

  // A fixed time, so ageing out depends on the input alone.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14};
  if (!store.save(folder, now)) return 0;
  if (!parses) ORVEL_FUZZ_CHECK(read_all(aside) == text);
  struct stat st {};
  ORVEL_FUZZ_CHECK(::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
  ORVEL_FUZZ_CHECK(store.tickets.size() <= tickets::kMaxTickets);
  for (const auto& [id, key] : store.keys) {
    ORVEL_FUZZ_CHECK(
        std::ranges::any_of(store.tickets, [&](const tickets::Ticket& t) { return t.id == id; }));
  }
  const auto again = tickets::Store::load(folder);
  ORVEL_FUZZ_CHECK(again && again->tickets == store.tickets && again->keys == store.keys);
  return 0;
}
