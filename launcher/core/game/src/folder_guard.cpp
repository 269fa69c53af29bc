#include "orvel_launcher/game/folder_guard.h"

#include <cerrno>

#include "orvel/fsutil.h"
#include "orvel/install.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_core::Error;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;

// One key per folder however it is spelled: symbolic links and "." or ".." resolved as far as
// the folder exists, a trailing "/" dropped.
std::string folder_key(const std::filesystem::path& root) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  if (ec) resolved = root.lexically_normal();
  // "a/b/" is the folder "a/b".
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved.string();
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return folder_key(a) == folder_key(b);
}

orvel_core::Result<FolderLock> FolderLock::take(const std::filesystem::path& root) {
  // Below the install folder nothing is reached through a link: a link where `.orvel` belongs is
  // refused, naming it, before the lock file is made.
  auto installation = orvel_core::install::Installation::hold(root);
  if (!installation) return std::unexpected(std::move(installation.error()));
  auto file = installation->lock();
  if (!file) return std::unexpected(std::move(file.error()));
  return FolderLock(std::move(*installation), std::move(*file));
}

FolderClaims::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

FolderClaims::Claim::~Claim() {
  if (owner_ != nullptr) owner_->release(key_);
}

std::expected<FolderClaims::Claim, FolderClaims::Refusal> FolderClaims::claim_when_free(
    const std::filesystem::path& root, Holder as, const orvel_core::CancelFlag& cancel) {
  std::string key = folder_key(root);
  std::unique_lock lock(mutex_);
  // Short work of this launcher is waited for: a recovery, a discard, and for a job a removal
  // too. A job is not waited for (it may run for hours), nor a removal by another removal.
  const auto held_by = [&]() -> std::optional<Holder> {
    const auto it = holders_.find(key);
    if (it == holders_.end()) return std::nullopt;
    return it->second;
  };
  const auto must_wait = [&] {
    const auto holder = held_by();
    return holder == Holder::Recovery || (as == Holder::Job && holder == Holder::Removal);
  };
  if (must_wait()) {
    ++waiting_[key];
    // A release wakes the wait at once; a raise of the flag has nothing to notify, so the wait
    // looks at it between slices, as every wait of the engine does.
    while (must_wait() && !cancel.is_raised())
      released_.wait_for(lock, orvel_core::remote::kCancelSlice);
    if (--waiting_[key] == 0) waiting_.erase(key);
    if (must_wait()) return std::unexpected(Refusal::Cancelled);
  }
  if (const auto holder = held_by())
    return std::unexpected(*holder == Holder::Job ? Refusal::Job : Refusal::Removal);
  holders_.emplace(key, as);
  return Claim(this, std::move(key));
}

std::expected<FolderClaims::Claim, FolderClaims::Refusal> FolderClaims::claim_for_job(
    const std::filesystem::path& root, const orvel_core::CancelFlag& cancel) {
  return claim_when_free(root, Holder::Job, cancel);
}

std::expected<FolderClaims::Claim, FolderClaims::Refusal> FolderClaims::claim_for_discard(
    const std::filesystem::path& root, const orvel_core::CancelFlag& cancel) {
  // Held like a recovery: short work that a job starting meanwhile waits for.
  return claim_when_free(root, Holder::Recovery, cancel);
}

std::expected<FolderClaims::Claim, FolderClaims::Refusal> FolderClaims::claim_for_removal(
    const std::filesystem::path& root, const orvel_core::CancelFlag& cancel) {
  return claim_when_free(root, Holder::Removal, cancel);
}

std::optional<FolderClaims::Claim> FolderClaims::try_claim_for_recovery(
    const std::filesystem::path& root) {
  std::string key = folder_key(root);
  std::lock_guard lock(mutex_);
  if (!holders_.try_emplace(key, Holder::Recovery).second) return std::nullopt;
  return Claim(this, std::move(key));
}

void FolderClaims::hold_for_removal(const Claim& claim) {
  std::lock_guard lock(mutex_);
  if (claim.owner_ != this) return;
  if (const auto it = holders_.find(claim.key_); it != holders_.end()) it->second = Holder::Removal;
}

bool FolderClaims::removing(const std::filesystem::path& root) {
  const std::string key = folder_key(root);
  std::lock_guard lock(mutex_);
  const auto it = holders_.find(key);
  return it != holders_.end() && it->second == Holder::Removal;
}

std::size_t FolderClaims::waiting(const std::filesystem::path& root) {
  const std::string key = folder_key(root);
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(key);
  return it == waiting_.end() ? 0 : it->second;
}

void FolderClaims::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    holders_.erase(key);
  }
  released_.notify_all();
}

}  // namespace orvel_launcher::launcher
