// Who may work on an install folder: one job at a time, and never a job beside the recovery that
// a refresh runs.
//
// Across processes the folder's lock file `.orvel/launcher.lock` decides: a job holds it with an
// exclusive, non-blocking advisory lock (flock) while it fetches and runs, and a refresh takes it
// the same way around its recovery and skips the recovery when another process holds it.
// Inside the process a lock file cannot tell two threads apart in time, so `FolderClaims` adds
// one claim per folder: a job that starts while this launcher recovers, discards from or removes
// the game from the folder waits for that work to end instead of failing on the lock file (or
// until it is cancelled), a refresh skips its recovery while a job holds the folder, and a folder
// the game is being removed from is not chosen meanwhile. A refusal names this launcher's own
// work that holds the folder, so that only a lock file held by another process is reported as
// another launcher's.
//
// Both types release what they hold when destroyed. `FolderClaims` is safe for concurrent use; a
// `FolderLock` belongs to one thread.
#pragma once

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::launcher {

// The system-error text of a lock held by another launcher.
inline constexpr std::string_view kFolderInUse = orvel_core::install::kLockHeld;
// The words for a log line of this launcher's own work that holds a folder.
inline constexpr std::string_view kFolderJobHere = "a job of this launcher is using this folder";
inline constexpr std::string_view kFolderRemovalHere =
    "this launcher is removing the game from this folder";

// True when `a` and `b` name one folder, however each is spelled (symbolic links, "." and ".."
// resolved as far as the folders exist).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The install folder's lock file, locked for as long as the object lives, and the folder it
// locks, held open (`Installation::hold`): the work done under the lock goes through
// `installation()`, so it reaches the very folder locked, wherever that folder is moved meanwhile.
class FolderLock {
 public:
  // Holds `root` (made with its missing parents when missing), creates `.orvel` in it, opens
  // (creating) `.orvel/launcher.lock` without truncating it and locks it, exclusive and without
  // waiting (a FIFO at its name fails the open at once). Errors: `Io` "create folder" or "open"
  // naming the folder that could not be made or opened, `Io` "create" naming the `.orvel`
  // folder, `Io` "open" naming the lock file, `Io` "lock" naming the lock file with the text
  // "another launcher is using this folder" when it is held elsewhere (or the system's error).
  static orvel_core::Result<FolderLock> take(const std::filesystem::path& root);

  // The folder locked, held.
  const orvel_core::install::Installation& installation() const { return installation_; }

 private:
  FolderLock(orvel_core::install::Installation installation, orvel::platform::FileHandle file)
      : installation_(std::move(installation)), file_(std::move(file)) {}
  orvel_core::install::Installation installation_;
  orvel::platform::FileHandle file_;  // closing it releases the lock
};

// The in-process claims on install folders, by folder.
class FolderClaims {
 public:
  class Claim {
   public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();

   private:
    friend class FolderClaims;
    Claim(FolderClaims* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    FolderClaims* owner_;
    std::string key_;
  };

  FolderClaims() = default;
  FolderClaims(const FolderClaims&) = delete;
  FolderClaims& operator=(const FolderClaims&) = delete;

  // Why a folder was not claimed: which work of this launcher holds it, or that the wait for it
  // was cancelled. Never another launcher's: only its lock file tells of that.
  enum class Refusal {
    Job,        // a job of this launcher (for a job's claim: another game's, installed there)
    Removal,    // this launcher removes the game from it
    Cancelled,  // the cancel flag was raised while the claim waited
  };

  // Each of the next three waits while a recovery or a discard holds `root` (the job's claim also
  // while a removal does), looking at `cancel` at least every `kCancelSlice`: once it is raised
  // the wait ends with `Refusal::Cancelled` and nothing is claimed. A raised flag does not refuse
  // a folder that is free.
  //
  // For a job: then claims it; `Refusal::Job` when another job holds it. A job that waited for a
  // removal finds the folder emptied, and maybe no longer chosen.
  std::expected<Claim, Refusal> claim_for_job(const std::filesystem::path& root,
                                              const orvel_core::CancelFlag& cancel);
  // For removing a cancelled job's staged data: then claims it so that a job starting meanwhile
  // waits for the removal. `Refusal::Job` or `Refusal::Removal` when one of those holds it.
  std::expected<Claim, Refusal> claim_for_discard(const std::filesystem::path& root,
                                                  const orvel_core::CancelFlag& cancel);
  // For removing the game from `root` (an uninstall, the folder a move left): then claims it;
  // `Refusal::Job` or `Refusal::Removal` when a job or another removal holds it. While the claim
  // lives, `removing(root)` is true.
  std::expected<Claim, Refusal> claim_for_removal(const std::filesystem::path& root,
                                                  const orvel_core::CancelFlag& cancel);
  // For a refresh's recovery: claims `root` only when nothing holds it; none otherwise.
  std::optional<Claim> try_claim_for_recovery(const std::filesystem::path& root);
  // Turns a claim of this object into a removal's from now on: a job that tidies its folder away
  // holds it against picks as a removal does. `claim` must come from this object.
  void hold_for_removal(const Claim& claim);
  // True while the game is being removed from `root`: whoever chooses a folder refuses it then.
  // Safe under the launcher's settings lock: the claims' own lock is held for memory work only.
  bool removing(const std::filesystem::path& root);
  // How many claims of `root` wait now for the work that holds it to end: tells whoever holds
  // the folder that a job or a removal has come that far.
  std::size_t waiting(const std::filesystem::path& root);

 private:
  enum class Holder { Job, Recovery, Removal };
  // Waits while `root` is held by work that a claim `as` waits for (until `cancel` is raised),
  // then claims it as `as`.
  std::expected<Claim, Refusal> claim_when_free(const std::filesystem::path& root, Holder as,
                                                const orvel_core::CancelFlag& cancel);
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Holder, std::less<>> holders_;       // under mutex_
  std::map<std::string, std::size_t, std::less<>> waiting_;  // under mutex_; never 0
};

}  // namespace orvel_launcher::launcher
