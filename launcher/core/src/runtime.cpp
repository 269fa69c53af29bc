/*
 * Copies the table's ids under its mutex, giving callers a snapshot that later changes do not
 * touch.
 */
#include "orvel_launcher/runtime.h"

namespace orvel_launcher::launcher {

std::vector<std::string> RuntimeTable::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& [id, record] : records_)
    out.push_back(id);
  return out;
}

}  // namespace orvel_launcher::launcher
