/*
 * Models in memory what a storage device would still hold below one root folder after a power cut,
 * and rebuilds that folder from it. The hooks lead to one process-wide model: a descriptor finds a
 * node, changes pile up on file nodes, and a flush turns a file's content or a folder's names into
 * durable state. PowerCut starts the model, picks the operation from which refuse answers EIO, and
 * lets restore delete the real tree and write back what survived. Hooks reach the model only while
 * recording is on, and restore turns it off.
 */
#include "orvel/platform/power_cut.h"

#ifdef ORVEL_FAULT_INJECTION

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvel/platform/file_ops.h"
#include "power_cut_hooks.h"

namespace orvel::platform {

namespace {

namespace fs = std::filesystem;

// A change of a file since its last flush.
struct Change {
  enum class Kind { Write, Resize, Mode };
  Kind kind = Kind::Write;
  std::uint64_t at = 0;  // Write: the offset; Resize: the new length
  std::string bytes;     // Write
  mode_t mode = 0;       // Mode

  static Change write(std::uint64_t offset, std::string bytes) {
    Change c;
    c.at = offset;
    c.bytes = std::move(bytes);
    return c;
  }
  static Change resize(std::uint64_t length) {
    Change c;
    c.kind = Kind::Resize;
    c.at = length;
    return c;
  }
  static Change set_mode(mode_t mode) {
    Change c;
    c.kind = Kind::Mode;
    c.mode = mode & 07777;
    return c;
  }
};

// A file, folder or symbolic link as the storage device holds it.
struct Node {
  enum class Kind { File, Folder, Link };
  Kind kind = Kind::File;
  std::string data;                            // File: durable content; Link: its target
  mode_t mode = 0;                             // durable permission bits
  timespec mtime{};                            // File: durable modification time
  std::vector<Change> changes;                 // File: not flushed yet, in order
  // The numbers are indexes into Model::nodes_, so two names may share one node, as hard links do.
  std::map<std::string, std::size_t> entries;  // Folder: durable names → nodes
};

timespec mtime_of(const struct stat& st);

// Whatever is neither a folder nor a symbolic link counts as a file.
Node::Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return Node::Kind::Folder;
  if (S_ISLNK(mode)) return Node::Kind::Link;
  return Node::Kind::File;
}

// A node of the entry whose status is `st`, with nothing durable in it yet.
Node empty_node(const struct stat& st) {
  Node node;
  node.kind = kind_of(st.st_mode);
  node.mode = st.st_mode & 07777;
  node.mtime = mtime_of(st);
  return node;
}

timespec mtime_of(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// Uses pread from offset 0, so the descriptor's own position neither matters nor moves. On an
// error other than EINTR, `out` keeps what was read so far.
bool read_all(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (std::uint64_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

// A descriptor of the same file open for reading (the engine's may be write-only).
int reopen_for_reading(int fd) {
#ifdef __APPLE__
  char path[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, path) != 0) return -1;
  return ::open(path, O_RDONLY | O_CLOEXEC);
#else
  // Opening this link reaches the file itself, even one renamed or unlinked since, with an access
  // mode of its own.
  return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Works on the text alone and resolves no links: "/a/b/../c/" becomes "/a/c", while "/" stays as
// it is.
std::string normal(std::string_view path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return s;
}

// A folder that cannot be opened gives no names, just like an empty one.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

class Model {
 public:
  // Read without the mutex, so a hook costs one atomic load while nothing is recorded.
  std::atomic<bool> recording{false};

  // Takes the tree found now as durable, the root's own name included. Without a root folder yet,
  // root_node_ stays empty until the folder is made or a flush of its parent finds it.
  void start(std::string root) {
    std::lock_guard lock(mutex_);
    clear();
    root_ = normal(root);
    parent_ = normal(fs::path(root_).parent_path().string());
    struct stat st;
    if (::lstat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      root_node_ = snapshot(root_, st);
      root_durable_ = true;
    }
    recording.store(true);
  }

  void stop() {
    recording.store(false);
    std::lock_guard lock(mutex_);
    clear();
  }

  void cut_at(std::uint64_t op) {
    std::lock_guard lock(mutex_);
    cut_op_ = op;
  }

  bool cut_happened() {
    std::lock_guard lock(mutex_);
    return cut_;
  }

  // Compares by number, so once the cut is reached later operations fail too. cut_ is set only
  // when an operation is really refused.
  int refuse(std::uint64_t op) {
    std::lock_guard lock(mutex_);
    if (cut_op_ == 0 || op < cut_op_) return 0;
    cut_ = true;
    return EIO;
  }

  void opened(int fd, const char* path, int flags, bool existed) {
    std::lock_guard lock(mutex_);
    const std::string p = normal(path);
    // For the parent folder the path is enough: flushed only has to recognise it, so it gets no
    // node.
    if (p == parent_) {
      fd_path_[fd] = p;
      return;
    }
    struct stat st;
    if (!below_root(p) || ::fstat(fd, &st) != 0) return;
    std::size_t id;
    // A new file gets a fresh node even if its inode number is known: the system may reuse the
    // number of a deleted file whose old node a durable folder still names.
    if (!existed && S_ISREG(st.st_mode)) {
      id = add(empty_node(st));
      by_inode_[{st.st_dev, st.st_ino}] = id;
    } else {
      id = node_for(p, st);
      // The truncation is one more change not yet flushed; the durable content stays until the
      // next flush.
      if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode)) {
        nodes_[id].changes.push_back(Change::resize(0));
      }
    }
    fd_node_[fd] = id;
    fd_path_[fd] = p;
  }

  // Must run before the close, because another thread may be given the same number right after it.
  // The node stays, so unflushed changes outlive the descriptor.
  void closing(int fd) {
    std::lock_guard lock(mutex_);
    fd_node_.erase(fd);
    fd_path_.erase(fd);
  }

  void change(int fd, Change c) {
    std::lock_guard lock(mutex_);
    if (auto it = fd_node_.find(fd); it != fd_node_.end()) add_change(it->second, std::move(c));
  }

  // stat follows links, so the change lands on the target's node. A file without a node is passed
  // over.
  void mode_set(const char* path, mode_t mode) {
    std::lock_guard lock(mutex_);
    struct stat st;
    if (!below_root(normal(path)) || ::stat(path, &st) != 0) return;
    if (auto it = by_inode_.find({st.st_dev, st.st_ino}); it != by_inode_.end()) {
      add_change(it->second, Change::set_mode(mode));
    }
  }

  // What becomes durable depends on the descriptor: the parent folder gives the root's name, a
  // folder its present names but not the content of its files, a file its data, mode and time.
  void flushed(int fd) {
    std::lock_guard lock(mutex_);
    const auto path = fd_path_.find(fd);
    if (path == fd_path_.end()) return;
    struct stat st;
    if (path->second == parent_) {
      if (::lstat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        root_node_ = node_for(root_, st);
        root_durable_ = true;
      }
      return;
    }
    const auto node = fd_node_.find(fd);
    if (node == fd_node_.end()) return;
    const std::size_t id = node->second;
    if (nodes_[id].kind == Node::Kind::Folder) {
      // list may add nodes and so move the elements of nodes_; the result is built first and
      // nodes_[id] looked up afterwards.
      auto entries = list(path->second);
      nodes_[id].entries = std::move(entries);
      return;
    }
    if (nodes_[id].kind != Node::Kind::File || ::fstat(fd, &st) != 0) return;
    const int reader = reopen_for_reading(fd);
    if (reader < 0) return;
    read_all(reader, nodes_[id].data);
    ::close(reader);
    nodes_[id].mode = st.st_mode & 07777;
    nodes_[id].mtime = mtime_of(st);
    // The data just read already contains these changes; left here, they could be applied a second
    // time by restore.
    nodes_[id].changes.clear();
  }

  void made_folder(const char* path) {
    std::lock_guard lock(mutex_);
    const std::string p = normal(path);
    struct stat st;
    if (!below_root(p) || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const std::size_t id = add(empty_node(st));
    by_inode_[{st.st_dev, st.st_ino}] = id;
    // This does not make the root's name durable; that takes a flush of the parent folder.
    if (p == root_) root_node_ = id;
  }

  // NamesKept takes the names now on disk, other losses the durable ones. Unflushed gives files
  // their durable content, other losses add a random part of the pending changes.
  void restore(fault::Loss loss, std::uint64_t seed) {
    recording.store(false);
    std::lock_guard lock(mutex_);
    std::optional<std::size_t> top;
    struct stat st;
    if (loss == fault::Loss::NamesKept) {
      if (::lstat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) top = node_for(root_, st);
    } else if (root_durable_) {
      top = root_node_;
    }
    // Names and contents are gathered before the tree is deleted, since NamesKept reads the names
    // from disk.
    std::vector<Item> items;
    if (top) {
      std::set<std::size_t> visiting;
      collect(*top, "", loss == fault::Loss::NamesKept, visiting, items);
    }
    std::mt19937_64 random(seed);
    // Keyed by node, so that two names of one file get the same content instead of two separate
    // random draws.
    std::map<std::size_t, Content> contents;
    for (const auto& item : items) {
      if (nodes_[item.node].kind == Node::Kind::File && !contents.contains(item.node)) {
        contents[item.node] = content_after_cut(nodes_[item.node], loss, random);
      }
    }

    std::error_code ignored;
    fs::remove_all(root_, ignored);
    // If the root's name was not durable, nothing is written and the root stays absent.
    if (top) {
      ::mkdir(root_.c_str(), nodes_[*top].mode | 0700);
      for (const auto& item : items)
        write_item(item, contents);
    }
    // This resets cut_ as well, so cut_happened has to be asked before restore.
    clear();
  }

 private:
  struct Item {
    std::string rel;  // below the root, "" for the root itself
    std::size_t node;
  };
  struct Content {
    std::string data;
    mode_t mode = 0;
    std::optional<timespec> mtime;  // none when a write or a resize not flushed was kept
  };

  // The caller holds mutex_. root_ and parent_ keep their values; start sets them anew.
  void clear() {
    cut_op_ = 0;
    cut_ = false;
    nodes_.clear();
    by_inode_.clear();
    fd_node_.clear();
    fd_path_.clear();
    root_node_.reset();
    root_durable_ = false;
  }

  // With the root "/a/b", both "/a/b" and "/a/b/c" match, but "/a/bc" does not, as no '/' follows
  // the prefix.
  bool below_root(std::string_view p) const {
    return !root_.empty() && p.starts_with(root_) &&
           (p.size() == root_.size() || p[root_.size()] == '/');
  }

  // Nodes are not removed before clear, so an index stays valid, whereas a reference may dangle
  // after the next add.
  std::size_t add(Node node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  // Only files collect changes; a folder keeps the mode it had when its node was made.
  void add_change(std::size_t id, Change c) {
    if (nodes_[id].kind == Node::Kind::File) nodes_[id].changes.push_back(std::move(c));
  }

  // The node of the existing entry `path`; one the model did not see made comes as an empty file,
  // an empty folder or the link it is.
  std::size_t node_for(const std::string& path, const struct stat& st) {
    const std::pair key{st.st_dev, st.st_ino};
    // A renamed file is found again by its inode. The kind is compared too, since a reused number
    // may now belong to another sort of entry.
    if (auto it = by_inode_.find(key);
        it != by_inode_.end() && nodes_[it->second].kind == kind_of(st.st_mode)) {
      return it->second;
    }
    Node node = empty_node(st);
    if (node.kind == Node::Kind::Link) node.data = link_target(path);
    const std::size_t id = add(std::move(node));
    by_inode_[key] = id;
    return id;
  }

  static std::string link_target(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminator, so its result sets the length; a failure leaves an empty
    // target.
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return target;
  }

  // The entries of the folder `path` as they are now.
  std::map<std::string, std::size_t> list(const std::string& path) {
    std::map<std::string, std::size_t> entries;
    for (const auto& name : names_in(path)) {
      const std::string child = path + "/" + name;
      struct stat st;
      // A name that vanished since the folder was read is left out.
      if (::lstat(child.c_str(), &st) == 0) entries[name] = node_for(child, st);
    }
    return entries;
  }

  // Records `path` as it is now as durable, with everything below it.
  std::size_t snapshot(const std::string& path, const struct stat& st) {
    const std::size_t id = node_for(path, st);
    if (nodes_[id].kind == Node::Kind::File) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        read_all(fd, nodes_[id].data);
        ::close(fd);
      }
    } else if (nodes_[id].kind == Node::Kind::Folder) {
      // Built apart from the node, because the recursion adds nodes and may move the one being
      // filled.
      std::map<std::string, std::size_t> entries;
      for (const auto& name : names_in(path)) {
        const std::string child = path + "/" + name;
        struct stat child_st;
        if (::lstat(child.c_str(), &child_st) == 0) entries[name] = snapshot(child, child_st);
      }
      nodes_[id].entries = std::move(entries);
    }
    return id;
  }

  // The tree below the folder `id` in creation order (folders before what they hold). A folder
  // that durably holds one of its own ancestors (two renames of folders, one flushed) is skipped
  // there.
  void collect(std::size_t id, const std::string& rel, bool names_now,
               std::set<std::size_t>& visiting, std::vector<Item>& out) {
    if (!visiting.insert(id).second) return;
    out.push_back({rel, id});
    if (nodes_[id].kind == Node::Kind::Folder) {
      auto entries = names_now ? list(rel.empty() ? root_ : root_ + "/" + rel) : nodes_[id].entries;
      for (const auto& [name, child] : entries)
        collect(child, rel.empty() ? name : rel + "/" + name, names_now, visiting, out);
    }
    // Only the ancestors of the current node stay in the set, so a file with two names is listed
    // under both.
    visiting.erase(id);
  }

  static Content content_after_cut(const Node& node, fault::Loss loss, std::mt19937_64& random) {
    Content c{node.data, node.mode, node.mtime};
    if (loss == fault::Loss::Unflushed || node.changes.empty()) return c;
    // Between none and all changes survive, in order. With three changes and kept = 1, the first
    // applies in full, the second at most in part and only if it is a write, and the third is
    // lost.
    const std::size_t kept = random() % (node.changes.size() + 1);
    for (std::size_t i = 0; i <= kept && i < node.changes.size(); ++i) {
      const Change& change = node.changes[i];
      std::size_t length = change.bytes.size();
      if (i == kept) {
        // The change after the last one kept: a write may have landed in part.
        if (change.kind != Change::Kind::Write) break;
        length = random() % (length + 1);
        if (length == 0) break;
      }
      switch (change.kind) {
        case Change::Kind::Write:
          // A write past the end leaves zeros in the gap: 4 bytes of data and 3 bytes written at 6
          // make 9, with bytes 4 and 5 zero.
          if (c.data.size() < change.at + length) c.data.resize(change.at + length, '\0');
          c.data.replace(change.at, length, change.bytes, 0, length);
          c.mtime.reset();
          break;
        case Change::Kind::Resize:
          c.data.resize(change.at, '\0');
          c.mtime.reset();
          break;
        case Change::Kind::Mode:
          c.mode = change.mode;
          break;
      }
    }
    return c;
  }

  void write_item(const Item& item, const std::map<std::size_t, Content>& contents) const {
    if (item.rel.empty()) return;
    const std::string path = root_ + "/" + item.rel;
    const Node& node = nodes_[item.node];
    switch (node.kind) {
      case Node::Kind::Folder:
        ::mkdir(path.c_str(), node.mode | 0700);
        break;
      case Node::Kind::Link:
        (void)::symlink(node.data.c_str(), path.c_str());
        break;
      case Node::Kind::File: {
        // restore has filled `contents` for each file item, so the lookup finds an entry.
        const Content& c = contents.at(item.node);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        for (std::size_t done = 0; done < c.data.size();) {
          const ssize_t n = ::write(fd, c.data.data() + done, c.data.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::fchmod(fd, c.mode);
        // Set after the data, because writing would move the time again; UTIME_OMIT leaves the
        // access time alone.
        if (c.mtime) {
          const timespec times[2] = {{0, UTIME_OMIT}, *c.mtime};
          ::futimens(fd, times);
        }
        ::close(fd);
        break;
      }
    }
  }

  std::mutex mutex_;
  // All below under mutex_.
  std::string root_;    // normalised
  std::string parent_;  // the root's parent folder: flushing it makes the root's name durable
  // 0 means that no cut is chosen.
  std::uint64_t cut_op_ = 0;
  bool cut_ = false;
  std::vector<Node> nodes_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_inode_;  // the inodes as they are now
  std::unordered_map<int, std::size_t> fd_node_;
  // Also holds descriptors of the parent folder, which fd_node_ lacks.
  std::unordered_map<int, std::string> fd_path_;
  std::optional<std::size_t> root_node_;
  bool root_durable_ = false;
};

Model& model() {
  static Model m;
  return m;
}

}  // namespace

namespace power_cut_hooks {

int refuse(std::uint64_t op) {
  return model().recording.load() ? model().refuse(op) : 0;
}

// Answers true without looking when the open cannot create the file, so `opened` then treats it as
// an existing one.
bool exists_before_open(const char* path, int flags) {
  struct stat st;
  return !model().recording.load() || (flags & O_CREAT) == 0 || ::lstat(path, &st) == 0;
}

void opened(int fd, const char* path, int flags, bool existed) {
  if (model().recording.load()) model().opened(fd, path, flags, existed);
}

void closing(int fd) {
  if (model().recording.load()) model().closing(fd);
}

void wrote(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  if (!model().recording.load() || size == 0) return;
  model().change(fd, Change::write(offset, std::string(static_cast<const char*>(data), size)));
}

void wrote_here(int fd, const void* data, std::size_t size) {
  if (!model().recording.load() || size == 0) return;
  // The position is already past the data: 100 after a write of 20 bytes means it began at 80. A
  // failed lseek gives -1 and records nothing.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end >= static_cast<off_t>(size)) {
    wrote(fd, data, size, static_cast<std::uint64_t>(end) - size);
  }
}

void resized(int fd, std::uint64_t size) {
  if (model().recording.load()) model().change(fd, Change::resize(size));
}

void mode_set(int fd, mode_t mode) {
  if (model().recording.load()) {
    model().change(fd, Change::set_mode(mode));
  }
}

void mode_set(const char* path, mode_t mode) {
  if (model().recording.load()) model().mode_set(path, mode);
}

bool flushed(int fd) {
  if (!model().recording.load()) return false;
  model().flushed(fd);
  return true;
}

void made_folder(const char* path) {
  if (model().recording.load()) model().made_folder(path);
}

}  // namespace power_cut_hooks

namespace fault {

// The model is shared by the process and start clears it, so only one PowerCut may be in use at a
// time.
PowerCut::PowerCut(std::filesystem::path root) : base_(operation_count()) {
  model().start(root.string());
}

PowerCut::~PowerCut() {
  model().stop();
}

// `n` counts from construction: with a base of 40, cut_at(3) lets operation 42 pass and refuses 43
// and later ones.
void PowerCut::cut_at(std::uint64_t n) {
  model().cut_at(base_ + n);
}

std::uint64_t PowerCut::operations() const {
  return operation_count() - base_;
}

bool PowerCut::cut_happened() const {
  return model().cut_happened();
}

void PowerCut::restore(Loss loss, std::uint64_t seed) {
  model().restore(loss, seed);
}

}  // namespace fault

}  // namespace orvel::platform

#endif
