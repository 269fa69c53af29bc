// Staging of the applier module: the worker pipeline that builds a plan's files in the build's
// staging folder. `prepare` classifies every staged file (applier_staged_file.h), re-checks the
// regions of unfinished ones on a checking pool and queues the chunks still needed; copy workers
// read local sources (a copy that fails its check goes to the download queue), download workers
// fetch the rest; the writer that completes a file hands it to the flush thread, which flushes the
// complete files waiting together and lists them in `done.log` (applier_done_log.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "applier_done_log.h"
#include "applier_staged_file.h"
#include "orvel/applier.h"
#include "orvel/channel.h"
#include "orvel/compress.h"
#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/thread_name.h"
#include "orvel/thread_pool.h"

namespace orvel_core::applier {

namespace fs = std::filesystem;
namespace platform = orvel::platform;
using error::IoOp;
using error::SystemError;
using planner::Dest;

namespace {

using detail::Found;
using detail::Pair;
using detail::StagedFile;

// Deletes every entry of the staging root but the build's own folder: folders as trees,
// symbolic links themselves; other files stay, and so does a mount point with what is under it
// (logged). Failures are ignored.
void remove_other_builds(fsutil::Tree& tree, std::string_view build_id) {
  const std::string staging_root(install::kStagingRel);
  auto names = tree.list(staging_root);
  if (!names) return;
  for (const std::string& name : *names) {
    if (error::utf8_lossy(name) == build_id) continue;
    const std::string rel = staging_root + "/" + name;
    auto found = tree.status(rel);
    if (found && *found && (S_ISDIR((*found)->st_mode) || S_ISLNK((*found)->st_mode))) {
      const auto left = tree.remove_tree(rel);
      for (const auto& mount : left ? *left : std::vector<std::string>()) {
        log::warn(text::kLogTarget, fsutil::kLeftMounted,
                  error::utf8_lossy(tree.shown(mount).native()));
      }
    }
  }
}

// Why a file could not be opened, without the path the warning names already.
std::string cause_of(const Error& e) {
  const auto* io = e.as<error::Io>();
  return io != nullptr ? io->source.display() : e.message();
}

class Stager {
 public:
  Stager(const install::Installation& installation, const planner::Plan& plan,
         remote::Remote& remote, const StageOptions& options)
      : installation_(installation),
        plan_(plan),
        manifest_(*plan.manifest),
        remote_(remote),
        options_(options),
        tracker_(options.tracker),
        staging_(installation.staging_dir(manifest_.build_id)),
        staging_rel_(std::string(install::kStagingRel) + "/" + manifest_.build_id),
        files_(plan.files.size()),
        remaining_(plan.jobs.size()),
        flush_group_max_(detail::flush_group_max()) {}

  Status run();

 private:
  Status prepare();
  // Classifies every staged file (creating the missing ones), refusing a link on the way to any
  // of them; answers which are unfinished.
  Result<std::vector<bool>> classify_all(const std::unordered_set<std::string>& done);
  // The doors of the folders that local chunks are copied from: the install folder and the
  // source roots of the plan. Errors: `Io` "open" naming a root.
  void open_sources();
  Status check_unfinished(const std::vector<std::vector<Pair>>& pairs_by_file,
                          std::vector<std::vector<bool>>& done);
  void run_workers(const std::vector<std::uint32_t>& downloads,
                   const std::vector<std::vector<std::uint32_t>>& groups);
  void download_worker(channel::Receiver<std::uint32_t> queue,
                       channel::Sender<std::uint32_t> finished);
  void copy_worker(channel::Receiver<std::vector<std::uint32_t>> groups,
                   channel::Sender<std::uint32_t> downloads,
                   channel::Sender<std::uint32_t> finished);
  void flush_worker(channel::Receiver<std::uint32_t> finished);
  // Writes the chunk at every destination this run still needs and hands each file it
  // completes to `finished` (see applier_staged_file.h).
  Status write_chunk(std::uint32_t job, std::span<const std::uint8_t> bytes,
                     channel::Sender<std::uint32_t>& finished);
  // Flushes complete files together and lists them in `done.log`.
  Status finish_files(std::span<const std::uint32_t> group);
  void record_error(Error e);
  fs::path source_path(const planner::LocalSource& source) const;
  // The door `source` is reached through; none when its root could not be opened.
  const fsutil::Tree* source_tree(const planner::LocalSource& source) const;

  const install::Installation& installation_;
  const planner::Plan& plan_;
  const model::Manifest& manifest_;
  remote::Remote& remote_;
  const StageOptions& options_;
  progress::Tracker& tracker_;
  const fs::path staging_;
  const std::string staging_rel_;  // below the install root

  // The install folder's door; its const members are shared by every worker.
  std::optional<fsutil::Tree> root_;
  // The doors of other folders local chunks are copied from, by root path; read-only for the
  // workers once `open_sources` has run.
  std::map<std::string, fsutil::Tree, std::less<>> sources_;

  std::vector<StagedFile> files_;
  std::vector<std::vector<Dest>> remaining_;  // per job: destinations to write in this run
  CancelFlag abort_;                          // raised by the first error and by the watcher

  detail::DoneLog done_log_;
  std::optional<detail::Flusher> flusher_;  // used by one thread at a time
  const std::size_t flush_group_max_;       // see `detail::flush_group_max`
  // Files handed to the flush thread and not yet flushed, each holding its writers' handle: a
  // writer that would take it to `flush_group_max_` waits for the flush thread first.
  std::mutex waiting_mutex_;
  std::condition_variable flushed_;
  std::size_t waiting_ = 0;  // under waiting_mutex_

  std::mutex error_mutex_;
  std::optional<Error> first_error_;  // under error_mutex_
};

Status Stager::run() {
  if (auto ok = prepare(); !ok) return ok;
  for (auto& f : files_)
    f.close();
  if (options_.cancel.is_raised()) return std::unexpected(Error::cancelled());
  {
    std::lock_guard lock(error_mutex_);
    if (first_error_) return std::unexpected(std::move(*first_error_));
  }
  for (const auto& f : files_) {
    if (f.pending.load() != 0) {
      return std::unexpected(Error::invalid(fmt::format(text::kNotFullyStaged, f.rel_path)));
    }
  }
  return {};
}

Status Stager::prepare() {
  // The install folder is opened once; everything below it, the state folder and the staged
  // files included, is reached through that descriptor without following a link, so a link
  // planted anywhere on the way is refused before anything beside it is touched.
  auto root = installation_.open_creating(IoOp::CreateFolder);
  if (!root) return std::unexpected(std::move(root.error()));
  root_.emplace(std::move(*root));
  remove_other_builds(*root_, manifest_.build_id);
  const fs::path files_dir = staging_ / text::kFilesFolder;
  const std::string files_rel = staging_rel_ + "/" + std::string(text::kFilesFolder);
  if (auto ok = root_->make_folders(files_rel); !ok) return ok;
  auto flusher = detail::Flusher::open(*root_, staging_rel_, files_dir, done_log_);
  if (!flusher) return std::unexpected(std::move(flusher.error()));
  flusher_.emplace(std::move(*flusher));
  if (auto ok = root_->write_atomic(
          staging_rel_ + "/" + std::string(text::kManifestFile), kStagedManifestLimit,
          std::string_view(reinterpret_cast<const char*>(plan_.manifest_bytes->data()),
                           plan_.manifest_bytes->size()));
      !ok) {
    return ok;
  }
  auto done_set = done_log_.open(*root_, staging_rel_ + "/" + std::string(text::kDoneLog));
  if (!done_set) return std::unexpected(std::move(done_set.error()));

  for (std::size_t i = 0; i < files_.size(); ++i) {
    StagedFile& f = files_[i];
    const model::ManifestFile& mf = manifest_.files[plan_.files[i].index];
    f.rel_path = mf.path;
    f.native_path = paths::to_native(files_dir, mf.path);
    f.root = &*root_;
    f.door_rel = files_rel + "/" + mf.path;
    f.size = mf.size;
    f.one_piece = mf.chunks.size() == 1;
  }
  auto to_check = classify_all(*done_set);
  if (!to_check) return std::unexpected(std::move(to_check.error()));
  open_sources();

  // Which destinations need no writing in this run.
  std::vector<std::vector<bool>> done(plan_.jobs.size());
  std::vector<std::vector<Pair>> pairs_by_file(files_.size());
  for (std::size_t j = 0; j < plan_.jobs.size(); ++j) {
    const auto& dests = plan_.jobs[j].dests;
    done[j].resize(dests.size());
    for (std::size_t d = 0; d < dests.size(); ++d) {
      done[j][d] = files_[dests[d].file].complete;
      if ((*to_check)[dests[d].file]) {
        pairs_by_file[dests[d].file].emplace_back(static_cast<std::uint32_t>(j),
                                                  static_cast<std::uint32_t>(d));
      }
    }
  }
  if (auto ok = check_unfinished(pairs_by_file, done); !ok) return ok;

  for (std::size_t j = 0; j < plan_.jobs.size(); ++j) {
    const auto& dests = plan_.jobs[j].dests;
    for (std::size_t d = 0; d < dests.size(); ++d) {
      if (done[j][d]) continue;
      remaining_[j].push_back(dests[d]);
      files_[dests[d].file].pending.fetch_add(1);
    }
  }

  std::vector<std::uint32_t> downloads;
  std::map<std::string, std::vector<std::uint32_t>> groups;  // by source path text, byte order
  std::uint64_t download_total = 0, copy_total = 0;
  // What an earlier run staged of the same build counts in the job's progress too, so a job that
  // goes on after a pause or a lost connection goes on from where it stood.
  std::uint64_t download_staged = 0, copy_staged = 0;
  for (std::size_t j = 0; j < plan_.jobs.size(); ++j) {
    const planner::ChunkJob& job = plan_.jobs[j];
    const model::ManifestChunk& chunk = manifest_.chunks[job.chunk];
    if (remaining_[j].empty()) {
      if (job.source) {
        copy_staged += chunk.size;
      } else {
        download_staged += chunk.stored;
      }
      continue;
    }
    if (job.source) {
      groups[error::utf8_lossy(source_path(*job.source).native())].push_back(
          static_cast<std::uint32_t>(j));
      copy_total += chunk.size;
    } else {
      downloads.push_back(static_cast<std::uint32_t>(j));
      download_total += chunk.stored;
    }
  }
  tracker_.download_total.store(download_total);
  tracker_.local_total.store(copy_total);
  tracker_.download_staged.store(download_staged);
  tracker_.local_staged.store(copy_staged);
  tracker_.files_total.store(files_.size());

  std::vector<std::uint32_t> unwritten;  // complete without a write in this run
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].complete) {
      tracker_.files_done.fetch_add(1);
      tracker_.tick();
    } else if (files_[i].pending.load() == 0) {
      unwritten.push_back(static_cast<std::uint32_t>(i));
    }
  }
  if (auto ok = finish_files(unwritten); !ok) return ok;
  tracker_.set_phase(download_total > 0 ? progress::Phase::Downloading : progress::Phase::Applying);

  std::vector<std::vector<std::uint32_t>> ordered;
  ordered.reserve(groups.size());
  for (auto& [key, jobs] : groups) {
    std::stable_sort(jobs.begin(), jobs.end(), [&](std::uint32_t a, std::uint32_t b) {
      return plan_.jobs[a].source->offset < plan_.jobs[b].source->offset;
    });
    ordered.push_back(std::move(jobs));
  }
  run_workers(downloads, ordered);
  return {};
}

Result<std::vector<bool>> Stager::classify_all(const std::unordered_set<std::string>& done) {
  // Looking at every file's place and creating the missing ones is most of the preparation of a
  // fresh install of many small files, and it scales with threads: each takes runs of
  // neighbouring files (mostly one folder's) with a tree of its own on the same root.
  const std::size_t count = files_.size();
  const std::size_t threads = std::max<std::size_t>(options_.threads, 1);
  const std::size_t runs = std::min(count, threads * 4);
  std::vector<bool> unfinished(count, false);
  if (runs == 0) return unfinished;
  auto pool = thread_pool::ThreadPool::start(text::kCreatePoolName, threads);
  if (!pool) return std::unexpected(pool.error());
  auto found =
      pool->collect<std::vector<Found>>(runs, [&](std::size_t run) -> Result<std::vector<Found>> {
        auto tree = root_->clone();
        if (!tree) return std::unexpected(std::move(tree.error()));
        std::vector<Found> list;
        for (std::size_t i = count * run / runs; i < count * (run + 1) / runs; ++i) {
          auto one = detail::classify(files_[i], done, *tree);
          if (!one) return std::unexpected(std::move(one.error()));
          list.push_back(*one);
        }
        return list;
      });
  if (!found) return std::unexpected(found.error());
  std::size_t i = 0;
  for (const auto& list : *found) {
    for (const Found one : list)
      unfinished[i++] = one == Found::Unfinished;
  }
  return unfinished;
}

void Stager::open_sources() {
  // Each root is tried once: thousands of chunks can share one that cannot be opened.
  std::unordered_set<std::string> failed;
  for (const planner::ChunkJob& job : plan_.jobs) {
    if (!job.source || !job.source->root) continue;
    const std::string& key = job.source->root->native();
    if (sources_.contains(key) || failed.contains(key)) continue;
    auto tree = fsutil::Tree::open(*job.source->root, IoOp::Open);
    if (!tree) {
      // Its chunks are downloaded instead, as for a source file that cannot be opened.
      log::warn(text::kLogTarget, text::kCannotReuse, error::utf8_lossy(key),
                cause_of(tree.error()));
      failed.insert(key);
      continue;
    }
    sources_.emplace(key, std::move(*tree));
  }
}

Status Stager::check_unfinished(const std::vector<std::vector<Pair>>& pairs_by_file,
                                std::vector<std::vector<bool>>& done) {
  std::vector<std::size_t> checked;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pairs_by_file.size(); ++i) {
    if (pairs_by_file[i].empty()) continue;
    checked.push_back(i);
    for (const auto& [job, dest] : pairs_by_file[i])
      total += manifest_.chunks[plan_.jobs[job].chunk].size;
  }
  if (checked.empty()) return {};
  tracker_.check_done.store(0);
  tracker_.check_total.store(total);
  tracker_.set_phase(progress::Phase::Verifying);
  auto pool = thread_pool::ThreadPool::start(text::kCheckPoolName, options_.threads);
  if (!pool) return std::unexpected(pool.error());
  auto matches = pool->collect<std::vector<Pair>>(
      checked.size(), [&](std::size_t k) -> Result<std::vector<Pair>> {
        return detail::matching_regions(files_[checked[k]], pairs_by_file[checked[k]], plan_,
                                        options_.cancel, tracker_);
      });
  if (!matches) return std::unexpected(matches.error());
  for (const auto& list : *matches) {
    for (const auto& [job, dest] : list)
      done[job][dest] = true;
  }
  return {};
}

// Starts `body` on a thread of its own; a thread that cannot start ends the run as an error.
template <class F>
void start_thread(std::vector<std::jthread>& threads, std::string_view name, F body,
                  const std::function<void(Error)>& on_failure) {
  try {
    threads.emplace_back([name = std::string(name), body = std::move(body)]() mutable {
      platform::set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    on_failure(Error::invalid(fmt::format(thread_pool::kStartFailed, e.code().message())));
  }
}

void Stager::run_workers(const std::vector<std::uint32_t>& downloads,
                         const std::vector<std::vector<std::uint32_t>>& groups) {
  const auto on_failure = [this](Error e) { record_error(std::move(e)); };
  // The watcher links the job's flag to `abort_` and ends when told to stop.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stop = false;
  std::vector<std::jthread> watcher;
  start_thread(
      watcher, text::kWatchThreadName,
      [&] {
        std::unique_lock lock(stop_mutex);
        while (!stop) {
          if (options_.cancel.is_raised()) {
            abort_.raise();
            return;
          }
          stop_cv.wait_for(lock, kCancelWatchPeriod);
        }
      },
      on_failure);

  // Complete files are flushed on a thread of its own: a flush waits for the device while the
  // workers go on writing, and the files completed meanwhile are flushed together in the next
  // wait, so that many small files cost about one wait rather than one each.
  auto [finished_tx, finished_rx] = channel::make_channel<std::uint32_t>();
  std::vector<std::jthread> flush_workers;
  start_thread(
      flush_workers, text::kFlushThreadName,
      [this, rx = std::move(finished_rx)]() mutable { flush_worker(std::move(rx)); }, on_failure);

  auto [download_tx, download_rx] = channel::make_channel<std::uint32_t>();
  std::vector<std::jthread> download_workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.download_workers, 1); ++i) {
    start_thread(
        download_workers, text::kDownloadThreadName,
        [this, rx = download_rx, done = finished_tx]() mutable {
          download_worker(std::move(rx), std::move(done));
        },
        on_failure);
  }
  // The queue is dealt from as many stretches of the plan as there are workers, one chunk of each
  // in turn, so the workers are mostly writing in different folders at once: creating files in
  // one folder from several threads only queues them on that folder's lock.
  const std::size_t lanes = download_workers.size();
  const std::size_t count = downloads.size();
  for (std::size_t step = 0; lanes > 0 && step * lanes < count + lanes; ++step) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t at = count * lane / lanes + step;
      if (at < count * (lane + 1) / lanes) download_tx.send(downloads[at]);
    }
  }

  auto [group_tx, group_rx] = channel::make_channel<std::vector<std::uint32_t>>();
  for (const auto& group : groups)
    group_tx.send(group);
  group_tx.drop();
  std::vector<std::jthread> copy_workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.threads, 1); ++i) {
    start_thread(
        copy_workers, text::kCopyThreadName,
        [this, rx = group_rx, tx = download_tx, done = finished_tx]() mutable {
          copy_worker(std::move(rx), std::move(tx), std::move(done));
        },
        on_failure);
  }
  download_tx.drop();  // the download queue ends once every copy worker has ended
  finished_tx.drop();  // and the flush queue once every writer has ended
  for (auto& t : copy_workers)
    t.join();
  for (auto& t : download_workers)
    t.join();
  for (auto& t : flush_workers)
    t.join();
  {
    std::lock_guard lock(stop_mutex);
    stop = true;
  }
  stop_cv.notify_all();
  for (auto& t : watcher)
    t.join();
}

void Stager::download_worker(channel::Receiver<std::uint32_t> queue,
                             channel::Sender<std::uint32_t> finished) {
  compress::ChunkDecoder decoder;
  while (auto job = queue.recv()) {
    if (abort_.is_raised()) continue;
    const model::ManifestChunk& chunk = manifest_.chunks[plan_.jobs[*job].chunk];
    auto bytes = fetch_chunk(remote_, manifest_.game_id, chunk, decoder, abort_, tracker_);
    if (!bytes) {
      record_error(std::move(bytes.error()));
      continue;
    }
    if (auto ok = write_chunk(*job, *bytes, finished); !ok) record_error(std::move(ok.error()));
  }
}

void Stager::flush_worker(channel::Receiver<std::uint32_t> finished) {
  // Every file that was completed is flushed and listed, even after another error (but not after
  // a failed flush, see `detail::Flusher`): a later run then need not check it again.
  for (auto group = finished.recv_all(); !group.empty(); group = finished.recv_all()) {
    if (auto ok = finish_files(group); !ok) record_error(std::move(ok.error()));
    {
      std::lock_guard lock(waiting_mutex_);
      waiting_ -= group.size();
    }
    flushed_.notify_all();
  }
}

void Stager::copy_worker(channel::Receiver<std::vector<std::uint32_t>> groups,
                         channel::Sender<std::uint32_t> downloads,
                         channel::Sender<std::uint32_t> finished) {
  std::vector<std::uint8_t> buffer;
  while (auto group = groups.recv()) {
    if (abort_.is_raised()) continue;
    const planner::LocalSource& local = *plan_.jobs[group->front()].source;
    // A source swapped for a FIFO since the plan is refused, never waited on, and so is one
    // below a link: its chunks are downloaded instead.
    platform::FileHandle file;
    const fsutil::Tree* tree = source_tree(local);
    if (tree != nullptr) {
      auto opened = tree->open_file(local.path, O_RDONLY);
      if (opened) {
        file = std::move(*opened);
      } else {
        log::warn(text::kLogTarget, text::kCannotReuse,
                  error::utf8_lossy(source_path(local).native()), cause_of(opened.error()));
      }
    }
    for (const auto job : *group) {
      if (abort_.is_raised()) {
        record_error(Error::cancelled());
        break;
      }
      const model::ManifestChunk& chunk = manifest_.chunks[plan_.jobs[job].chunk];
      buffer.resize(chunk.size);
      if (!file.valid() ||
          !detail::read_exact_at(file.get(), buffer, plan_.jobs[job].source->offset) ||
          hash::blake3(buffer) != chunk.id) {
        progress::subtract_to_zero(tracker_.local_total, chunk.size);
        tracker_.download_total.fetch_add(chunk.stored);
        downloads.send(job);
        continue;
      }
      tracker_.local_done.fetch_add(chunk.size);
      tracker_.tick();
      if (auto ok = write_chunk(job, buffer, finished); !ok) {
        record_error(std::move(ok.error()));
        break;
      }
    }
  }
}

Status Stager::write_chunk(std::uint32_t job, std::span<const std::uint8_t> bytes,
                           channel::Sender<std::uint32_t>& finished) {
  for (const Dest& dest : remaining_[job]) {
    auto last = files_[dest.file].write(bytes, dest.offset);
    if (!last) return std::unexpected(std::move(last.error()));
    if (!*last) continue;
    // The handle goes to the flush thread with the file, so the flush needs no open of its own;
    // the files waiting are bounded, and so are the descriptors they hold. A writer that stops
    // waiting because the run ends closes its handle, and the flush opens the file again.
    bool keep = true;
    {
      std::unique_lock lock(waiting_mutex_);
      while (waiting_ >= flush_group_max_ && !abort_.is_raised()) {
        flushed_.wait_for(lock, remote::kCancelSlice);
      }
      keep = waiting_ < flush_group_max_;
      ++waiting_;
    }
    if (!keep) files_[dest.file].close();
    finished.send(dest.file);
  }
  return {};
}

Status Stager::finish_files(std::span<const std::uint32_t> group) {
  Status first = {};
  for (std::size_t at = 0; at < group.size(); at += flush_group_max_) {
    const auto part = group.subspan(at, std::min(flush_group_max_, group.size() - at));
    if (auto ok = flusher_->flush(files_, part); !ok) {
      // The later parts still go to the flusher: their handles close, and they are listed unless
      // it was a flush that failed (see `detail::Flusher`).
      if (first) first = std::move(ok);
      continue;
    }
    tracker_.files_done.fetch_add(part.size());
    tracker_.tick();
  }
  return first;
}

void Stager::record_error(Error e) {
  {
    std::lock_guard lock(error_mutex_);
    if (!first_error_ || (first_error_->is<error::Cancelled>() && !e.is<error::Cancelled>())) {
      first_error_ = std::move(e);
    }
  }
  abort_.raise();
}

const fsutil::Tree* Stager::source_tree(const planner::LocalSource& source) const {
  if (!source.root) return &*root_;
  const auto it = sources_.find(source.root->native());
  return it == sources_.end() ? nullptr : &it->second;
}

fs::path Stager::source_path(const planner::LocalSource& source) const {
  return paths::to_native(source.root ? *source.root : installation_.root(), source.path);
}

}  // namespace

// The staging folders of other builds go, the manifest copy is written and missing files are
// created at their full length before a byte of them is written (a file of one chunk is created
// by its one write); the regions of files an earlier run left unfinished are re-checked; then
// every chunk still needed is copied or downloaded and written at each of its destinations;
// complete files are flushed in groups, each group before its `done.log` lines. The threads: a
// cancel watcher, download workers, copy workers, the flush thread, a pool that creates the staged
// files and a checking pool, all joined before returning.
Status stage(const install::Installation& installation, const planner::Plan& plan,
             remote::Remote& remote, const StageOptions& options) {
  Stager stager(installation, plan, remote, options);
  return stager.run();
}

std::uint64_t staged_bytes(const install::Installation& installation, const planner::Plan& plan) {
  auto tree = installation.open(IoOp::Read);
  if (!tree) return 0;
  const std::string files = std::string(install::kStagingRel) + "/" + plan.manifest->build_id +
                            "/" + std::string(text::kFilesFolder) + "/";
  // Nothing staged yet (a fresh install): not a look for each planned file.
  auto folder = tree->status(std::string_view(files).substr(0, files.size() - 1));
  if (!folder || !*folder || !S_ISDIR((*folder)->st_mode)) return 0;
  std::uint64_t total = 0;
  for (const auto& planned : plan.files) {
    // Only the space the file holds counts: a sparse pre-sized file (left by a file system that
    // cannot reserve) still needs its holes written.
    auto found = tree->status(files + plan.manifest->files[planned.index].path);
    if (found && *found && S_ISREG((*found)->st_mode)) {
      total += std::min(static_cast<std::uint64_t>((*found)->st_size),
                        static_cast<std::uint64_t>((*found)->st_blocks) * 512);
    }
  }
  return total;
}

Result<std::vector<std::uint8_t>> fetch_chunk(remote::Remote& remote, std::string_view game,
                                              const model::ManifestChunk& chunk,
                                              compress::ChunkDecoder& decoder,
                                              const CancelFlag& cancel,
                                              progress::Tracker& tracker) {
  const std::string path = layout::chunk_path(game, chunk.id);
  const remote::OnBytes on_bytes = [&tracker](std::int64_t delta) {
    tracker.download_done.fetch_add(delta);
    tracker.tick();
  };
  std::optional<Error> last;
  for (int attempt = 1; attempt <= kChunkTries; ++attempt) {
    // The signed manifest gives the stored size: a longer body is refused as it arrives.
    auto body = remote.get_at_most(path, chunk.stored, false, cancel, on_bytes);
    if (!body) return std::unexpected(std::move(body.error()));
    auto plain = decoder.decompress_exact(*body, chunk.size);
    if (plain && hash::blake3(*plain) == chunk.id) return std::move(*plain);
    last = plain ? Error::integrity(fmt::format(text::kChunkMismatch, chunk.id))
                 : std::move(plain.error());
    tracker.download_done.fetch_sub(static_cast<std::int64_t>(body->size()));
    tracker.tick();
    if (attempt < kChunkTries) log::warn(text::kLogTarget, text::kChunkRetry, chunk.id);
  }
  return std::unexpected(std::move(*last));
}

}  // namespace orvel_core::applier
