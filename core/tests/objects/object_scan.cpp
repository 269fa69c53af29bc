#include "object_scan.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "source_scan.h"

extern char** environ;

namespace orvel_test::objects {

namespace fs = std::filesystem;

namespace {

// A descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What `argv` prints on its standard output (its errors go to the test's own), in the C locale
// so that the texts parsed below do not change with the user's language. Fails when it cannot
// start or does not end with status 0.
Result<std::string> run(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", errno));
  Fd read_end(ends[0]), write_end(ends[1]);
  std::vector<std::string> env{"LC_ALL=C"};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("LC_ALL=")) env.emplace_back(*e);
  }
  std::vector<char*> envp, args;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> owned = argv;
  for (auto& a : owned)
    args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", argv[0], rc));
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(fmt::format("{} {} ended with status {}", argv[0],
                                       argv.size() > 1 ? argv.back() : "", status));
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Calls `work` with each of 0 .. count-1, on up to `most` threads at once (fewer where the
// machine has fewer cores); returns when all are done.
template <typename Work>
void in_parallel(std::size_t count, unsigned most, Work work) {
  const std::size_t threads =
      std::min<std::size_t>(count, std::clamp(std::thread::hardware_concurrency(), 1u, most));
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++)
        work(i);
    });
  }
}

std::optional<std::uint64_t> hex(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A relocation's target without its addend: "open-0x4" -> "open".
std::string_view target_of(std::string_view value) {
  const auto at = value.find_last_of("+-");
  if (at != std::string_view::npos && value.substr(at + 1).starts_with("0x")) {
    return value.substr(0, at);
  }
  return value;
}

// `path` as the findings show it: relative to the source root when it lies there.
std::string shown(const fs::path& path, const fs::path& root) {
  const fs::path normal = path.lexically_normal();
  const fs::path rel = normal.lexically_relative(root);
  if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  return normal.generic_string();
}

// A place "file:line" as the findings show it.
std::string shown_place(std::string_view place, const fs::path& root) {
  const auto colon = place.rfind(':');
  return shown(place.substr(0, colon), root) + std::string(place.substr(colon));
}

// A place "file:line" of objdump's, without a discriminator.
std::string place_of(std::string_view text) {
  if (const auto d = text.find(" (discriminator "); d != std::string_view::npos) {
    text = text.substr(0, d);
  }
  return std::string(text);
}

bool is_place(std::string_view line) {
  const std::string place = place_of(line);
  const auto colon = place.rfind(':');
  if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string::npos ||
      colon + 1 == place.size()) {
    return false;
  }
  return std::all_of(place.begin() + static_cast<std::ptrdiff_t>(colon) + 1, place.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

struct Symbol {
  std::string section;
  std::uint64_t value;
  std::uint64_t size;
  std::string name;
  bool function;  // else data
};

struct Relocation {
  std::string section;
  std::uint64_t offset;
  std::string target;
};

// The smallest function or data of `symbols` that holds `offset` of `section`; none when none
// does.
const Symbol* holding(const std::vector<Symbol>& symbols, std::string_view section,
                      std::uint64_t offset) {
  const Symbol* best = nullptr;
  for (const Symbol& s : symbols) {
    if (s.section == section && s.value <= offset && offset < s.value + s.size &&
        (!best || s.size < best->size)) {
      best = &s;
    }
  }
  return best;
}

// The argument register a call's first argument goes in, as objdump spells the instruction that
// sets it: a constant, or none when the instruction sets it otherwise.
struct FirstArgument {
  std::optional<long> value;

  void see(std::string_view instruction) {
    const auto space = instruction.find(' ');
    const std::string_view mnemonic = instruction.substr(0, space);
    std::string_view operands =
        space == std::string_view::npos ? std::string_view() : instruction.substr(space);
    operands.remove_prefix(std::min(operands.find_first_not_of(' '), operands.size()));
    if (mnemonic.starts_with("call")) {
      value.reset();  // the callee may change it
      return;
    }
    if (!operands.ends_with(",%edi") && !operands.ends_with(",%rdi")) return;
    value.reset();
    const std::string_view source = operands.substr(0, operands.rfind(','));
    if (mnemonic.starts_with("mov") && source.starts_with("$")) {
      if (const auto v = hex(source.substr(1))) value = static_cast<long>(*v);
    } else if (mnemonic.starts_with("xor") && (source == "%edi" || source == "%rdi")) {
      value = 0;
    }
  }
};

}  // namespace

std::string demangle(std::string_view symbol) {
  const std::string raw(symbol.substr(0, symbol.find('@')));
  if (!raw.starts_with("_Z")) return raw;
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : raw;
}

Callee callee_of(std::string_view demangled) {
  for (const std::string_view thunk :
       {"non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to "}) {
    if (demangled.starts_with(thunk)) demangled.remove_prefix(thunk.size());
  }
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  // Held without its space until the return type is dropped.
  constexpr std::string_view kAnonymousHeld = "(anonymous\x01namespace)";
  constexpr std::string_view kOperator = "operator";
  std::string name;
  int depth = 0;
  std::size_t i = 0;
  while (i < demangled.size()) {
    const std::string_view rest = demangled.substr(i);
    if (rest.starts_with(kAnonymous)) {
      if (depth == 0) name += kAnonymousHeld;
      i += kAnonymous.size();
      continue;
    }
    if (depth == 0 && rest.starts_with(kOperator) &&
        (i == 0 || demangled[i - 1] == ':' || demangled[i - 1] == ' ')) {
      name += kOperator;
      i += kOperator.size();
      if (demangled.substr(i).starts_with("()")) {
        name += "()";
        i += 2;
      }
      while (i < demangled.size() && std::strchr("<>=!+-*/%^&|~[],", demangled[i]) != nullptr) {
        name += demangled[i++];
      }
      continue;
    }
    const char c = demangled[i++];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (depth == 0) {
      if (c == '(') {
        --i;
        break;
      }
      name += c;
    }
  }
  // A function template's name comes after its return type.
  if (const auto space = name.rfind(' ');
      space != std::string::npos && !std::string_view(name).substr(0, space).ends_with(kOperator)) {
    name.erase(0, space + 1);
  }
  for (auto at = name.find(kAnonymousHeld); at != std::string::npos;
       at = name.find(kAnonymousHeld)) {
    name.replace(at, kAnonymousHeld.size(), kAnonymous);
  }
  for (const std::string_view inline_namespace : {"__cxx11::", "_V2::", "__1::"}) {
    for (auto at = name.find(inline_namespace); at != std::string::npos;
         at = name.find(inline_namespace)) {
      name.erase(at, inline_namespace.size());
    }
  }
  // An ABI tag ("open[abi:cxx11]") is no part of the name a caller spells.
  for (auto at = name.find("[abi:"); at != std::string::npos; at = name.find("[abi:", at)) {
    const auto end = name.find(']', at);
    if (end == std::string::npos) break;
    name.erase(at, end + 1 - at);
  }
  // fmt's version namespace ("fmt::v9::").
  if (name.starts_with("fmt::v")) {
    const auto end = name.find("::", 5);
    if (end != std::string::npos && end > 6 &&
        std::all_of(name.begin() + 6, name.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      name.erase(5, end - 3);
    }
  }
  return {std::move(name), std::string(demangled.substr(i))};
}

namespace {

// Whether `function`, as an allowance names it, is `name`, a function as a symbol or the debug
// information spells it: mangled, demangled, or (inlined) its own name alone.
bool names(std::string_view function, std::string_view name) {
  const std::string spelled = demangle(name);
  if (spelled.find("::") != std::string::npos || spelled.find('(') != std::string::npos) {
    return callee_of(spelled).name == function;
  }
  return function == spelled ||
         (function.ends_with(spelled) &&
          function.substr(0, function.size() - spelled.size()).ends_with("::"));
}

bool covers(const Symbols& symbols, std::string_view raw, const Callee* callee) {
  if (!callee) return std::ranges::find(symbols.c_names, raw) != symbols.c_names.end();
  return std::ranges::any_of(symbols.cpp_names, [&](const std::string& name) {
    const bool named = name.ends_with("::") ? callee->name.starts_with(name) : callee->name == name;
    return named && (symbols.params_with.empty() ||
                     callee->params.find(symbols.params_with) != std::string::npos);
  });
}

}  // namespace

bool Symbols::covers(std::string_view symbol) const {
  const std::string_view raw = symbol.substr(0, symbol.find('@'));
  if (!raw.starts_with("_Z")) return objects::covers(*this, raw, nullptr);
  const Callee callee = callee_of(demangle(raw));
  return objects::covers(*this, raw, &callee);
}

Symbols c_functions(std::initializer_list<std::string_view> names) {
  return {std::vector<std::string>(names.begin(), names.end()), {}, {}};
}

Symbols cpp_functions(std::initializer_list<std::string_view> names, std::string_view params_with) {
  return {{}, std::vector<std::string>(names.begin(), names.end()), std::string(params_with)};
}

Result<std::vector<Object>> read_object_list(const Reader& reader, const fs::path& list) {
  std::ifstream in(list, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected(fmt::format("cannot read {}", list.string()));
  if (text.empty()) return std::unexpected(fmt::format("{} is empty or missing", list.string()));
  std::vector<Object> out;
  std::string target;
  fs::path source_dir, binary_dir;
  for (const std::string_view line : lines_of(text)) {
    if (line.empty()) continue;
    if (line.starts_with("target ")) {
      std::istringstream fields{std::string(line.substr(7))};
      std::string s, b;
      std::getline(fields, target, '\t');
      std::getline(fields, s, '\t');
      std::getline(fields, b, '\t');
      source_dir = s;
      binary_dir = b;
      continue;
    }
    const fs::path path = fs::path(line).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      return std::unexpected(fmt::format("{} of {} is not built", path.string(), target));
    }
    // CMake names an object after its source: the source's path below the target's folder, or
    // its build folder (with ".." spelled "__"), or else its absolute path, with ".o" added.
    std::string rel =
        path.lexically_relative(binary_dir / "CMakeFiles" / (target + ".dir")).string();
    if (rel.ends_with(".o")) rel.resize(rel.size() - 2);
    std::string up = rel;
    for (auto at = up.find("__/"); at != std::string::npos; at = up.find("__/", at + 3)) {
      up.replace(at, 3, "../");
    }
    fs::path source = path;
    for (const fs::path& candidate :
         {source_dir / rel, binary_dir / rel, source_dir / up, fs::path("/") / rel}) {
      if (fs::is_regular_file(candidate, ec)) {
        source = candidate;
        break;
      }
    }
    out.push_back({path, shown(source, reader.source_root), {}, {}, {}});
  }
  return out;
}

Result<void> read_needs(const Reader& reader, std::vector<Object>& objects) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < objects.size(); ++i)
    index.emplace(objects[i].path.string(), i);
  // A batch of objects, from `first`: each object is in one batch, so batches run at once.
  constexpr std::size_t kBatch = 16;
  const auto read_batch = [&](std::size_t first) -> Result<void> {
    std::vector<std::string> argv{reader.nm, "-A"};
    for (std::size_t i = first; i < std::min(objects.size(), first + kBatch); ++i)
      argv.push_back(objects[i].path.string());
    const auto text = run(argv);
    if (!text) return std::unexpected(text.error());
    // "PATH:VALUE TYPE symbol": U (w, v when weak) undefined, W or V a weak definition, T or t a
    // function's.
    for (const std::string_view line : lines_of(*text)) {
      const auto space = line.rfind(' ');
      if (space == std::string_view::npos || space < 2 || line[space - 2] != ' ') continue;
      const char type = line[space - 1];
      const bool needed = type == 'U' || type == 'w' || type == 'v';
      const bool weak = type == 'W' || type == 'V';
      if (!needed && !weak && type != 'T' && type != 't') continue;
      std::string_view file = line.substr(0, line.rfind(':', space));
      if (const auto found = index.find(std::string(file)); found != index.end()) {
        Object& object = objects[found->second];
        const std::string_view symbol = line.substr(space + 1);
        if (needed) object.needs.emplace_back(symbol);
        if (weak) object.carries.emplace_back(symbol);
        if (type != 'V' && !needed) object.defines.emplace_back(symbol);
      }
    }
    // The sections: "PATH:     file format NAME", then "  NUMBER NAME ..." for each.
    argv[0] = reader.objdump;
    argv[1] = "-h";
    const auto headers = run(argv);
    if (!headers) return std::unexpected(headers.error());
    Object* object = nullptr;
    constexpr std::string_view kFormat = ":     file format ";
    for (std::string_view line : lines_of(*headers)) {
      if (const auto at = line.find(kFormat); at != std::string_view::npos) {
        const auto found = index.find(std::string(line.substr(0, at)));
        object = found == index.end() ? nullptr : &objects[found->second];
        continue;
      }
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      const auto space = line.find(' ');
      if (!object || line.empty() || line[0] < '0' || line[0] > '9' ||
          space == std::string_view::npos) {
        continue;
      }
      std::string_view name = line.substr(space);
      name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
      name = name.substr(0, name.find(' '));
      if (name == ".debug_line") object->lines = true;
      if (name.starts_with(".gnu.lto_")) {
        return std::unexpected(fmt::format(
            "{} was compiled for link-time optimisation: the code the program runs is made when "
            "it is linked, so its object's code tells nothing; build without it",
            object->path.string()));
      }
    }
    return {};
  };
  std::vector<Result<void>> batches((objects.size() + kBatch - 1) / kBatch);
  in_parallel(batches.size(), 6, [&](std::size_t b) { batches[b] = read_batch(b * kBatch); });
  for (const Result<void>& batch : batches) {
    if (!batch) return batch;
  }
  return {};
}

namespace {

using CodeUses = std::map<std::pair<std::string, std::uint64_t>, Use>;

// Sets the line, via and maker of `use` from its frames: the line is the innermost place in the
// source tree whose function is not `the_call` itself (an inline wrapper of the call, in a header
// of ours), and the innermost of all when that lies elsewhere; the maker the function whose text
// holds that line.
void settle(Use& use, const std::function<bool(std::string_view)>& the_call) {
  use.line.clear();
  use.via.clear();
  use.maker.clear();
  const auto ours = [&](bool skip_the_call) {
    return std::ranges::find_if(use.frames, [&](const Frame& frame) {
      return !frame.place.starts_with('/') && !(skip_the_call && the_call(frame.function));
    });
  };
  auto frame = ours(true);
  if (frame == use.frames.end()) frame = ours(false);
  if (frame != use.frames.end()) {
    use.line = frame->place;
    // A lambda's call operator is named without the function that encloses it: the holder
    // stands for it.
    const std::string maker = demangle(frame->function);
    if (!maker.empty() && maker != "operator()" && !names(callee_of(use.holder).name, maker)) {
      use.maker = maker;
    }
  }
  if (!use.frames.empty() && use.frames.front().place != use.line) {
    use.via = use.frames.front().place;
  }
}

// Reads objdump's disassembly `code` (with relocations, lines and inline chains) into the use
// of each of the symbols `wanted` by its section and offset: the function that holds it, its
// places (innermost first) and the constant its first argument is set to.
void read_code(const Reader& reader, std::string_view code, const Names& wanted, CodeUses& out) {
  std::string section, holder, holder_symbol, function, inner;
  std::vector<Frame> outer;
  bool in_block = false;  // reading the places of the instructions that follow
  FirstArgument first;
  const auto use_here = [&](const std::string& symbol) {
    Use use{symbol, holder, {}, {}, {}, first.value, {}, {holder_symbol}};
    if (!inner.empty()) use.frames.push_back({shown_place(inner, reader.source_root), function});
    for (const Frame& frame : outer)
      use.frames.push_back({shown_place(frame.place, reader.source_root), frame.function});
    settle(use, [](std::string_view) { return false; });
    return use;
  };
  constexpr std::string_view kSection = "Disassembly of section ";
  constexpr std::string_view kInlinedBy = "inlined by ";
  for (const std::string_view line : lines_of(code)) {
    if (line.starts_with(kSection)) {
      section = line.substr(kSection.size(), line.size() - kSection.size() - 1);
    } else if (line.ends_with(">:") && line.find(" <") != std::string_view::npos &&
               hex(line.substr(0, line.find(" <")))) {
      const auto open = line.find(" <") + 2;
      holder_symbol = line.substr(open, line.size() - open - 2);
      holder = demangle(holder_symbol);
      function.clear();
      inner.clear();
      outer.clear();
      in_block = false;
      first = {};
    } else if (line.starts_with(kInlinedBy)) {
      if (!in_block) outer.clear();
      in_block = true;
      // "inlined by PLACE (FUNCTION)": the call of the function inlined, and where it lies.
      std::string_view place = line.substr(kInlinedBy.size()), name;
      if (const auto paren = place.rfind(" ("); paren != std::string_view::npos) {
        name = place.substr(paren + 2);
        if (name.ends_with(')')) name.remove_suffix(1);
        place = place.substr(0, paren);
      }
      outer.push_back({place_of(place), std::string(name)});
    } else if (line.ends_with("():") && line[0] != ' ' && line[0] != '\t') {
      // "FUNCTION():" where the function of the places that follow changes.
      function = line.substr(0, line.size() - 3);
    } else if (is_place(line)) {
      inner = place_of(line);
      outer.clear();
      in_block = true;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') &&
               line.find(":\t") != std::string_view::npos) {
      in_block = false;
      // "  ADDRESS:\tINSTRUCTION[\tOFFSET: TYPE\tTARGET]..."
      std::vector<std::string_view> fields;
      std::string_view rest = line.substr(line.find(":\t") + 2);
      while (true) {
        const auto tab = rest.find('\t');
        fields.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
      }
      for (std::size_t f = 1; f + 1 < fields.size(); ++f) {
        const auto colon = fields[f].find(": R_");
        if (colon == std::string_view::npos) continue;
        const auto at = hex(fields[f].substr(0, colon));
        const std::string_view target = target_of(fields[f + 1]);
        if (at && wanted.contains(target)) {
          out.emplace(std::pair(section, *at), use_here(std::string(target)));
        }
      }
      first.see(fields.front());
    }
  }
}

// The symbol table and every relocation of `object`, in all sections, as objdump prints them.
Result<std::string> table_of(const Reader& reader, const Object& object) {
  return run({reader.objdump, "-r", "-t", "-w", object.path.string()});
}

// `uses`, with the object's `table` read already.
Result<std::vector<Use>> uses_in(const Reader& reader, const Object& object, std::string_view table,
                                 const Names& wanted) {
  std::vector<Symbol> symbols;
  std::vector<Relocation> relocations;
  enum class In { Nothing, Symbols, Relocations } in = In::Nothing;
  std::string section;
  for (const std::string_view line : lines_of(table)) {
    if (line == "SYMBOL TABLE:") {
      in = In::Symbols;
    } else if (line.starts_with("RELOCATION RECORDS FOR [")) {
      in = In::Relocations;
      section = line.substr(24, line.size() - 24 - 2);
    } else if (in == In::Symbols && line.size() > 26 && line[16] == ' ') {
      // "VALUE FLAGS(7) SECTION\tSIZE NAME", NAME maybe after ".hidden".
      const char kind = line[23];
      const auto tab = line.find('\t', 25);
      if ((kind != 'F' && kind != 'O') || tab == std::string_view::npos) continue;
      std::string_view rest = line.substr(tab + 1);
      const auto value = hex(line.substr(0, 16)), size = hex(rest.substr(0, rest.find(' ')));
      rest = rest.substr(std::min(rest.find(' '), rest.size()));
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      if (rest.starts_with('.') && rest.find(' ') != std::string_view::npos) {
        rest.remove_prefix(rest.find(' ') + 1);
      }
      if (value && size) {
        symbols.push_back({std::string(line.substr(25, tab - 25)), *value, *size, std::string(rest),
                           kind == 'F'});
      }
    } else if (in == In::Relocations) {
      // "OFFSET TYPE TARGET[+-ADDEND]"
      const auto type = line.find(' '), value = line.find_last_of(' ');
      if (type == std::string_view::npos || value == type) continue;
      const std::string_view target = target_of(line.substr(value + 1));
      if (!wanted.contains(target) || section.starts_with(".debug")) continue;
      if (const auto at = hex(line.substr(0, type))) {
        relocations.push_back({section, *at, std::string(target)});
      }
    }
  }

  // The code of each function that holds a use, on its own: reading the lines of a whole large
  // object takes seconds. A use in code outside any function's bounds reads its whole section.
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> ranges;
  for (const Relocation& r : relocations) {
    const Symbol* function = holding(symbols, r.section, r.offset);
    if (function && function->function) {
      ranges.emplace(r.section, function->value, function->value + function->size);
    } else if (!function && r.section.starts_with(".text")) {
      ranges.emplace(r.section, 0, 0);
    }
  }
  // Several at once: each run reads the object's whole debug information.
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> each(ranges.begin(),
                                                                                ranges.end());
  std::vector<Result<std::string>> codes(each.size());
  in_parallel(each.size(), 4, [&](std::size_t i) {
    const auto& [in_section, start, stop] = each[i];
    std::vector<std::string> argv{reader.objdump,       "-d", "-r",      "-l", "-w", "--inlines",
                                  "--no-show-raw-insn", "-j", in_section};
    if (stop > start) {
      argv.push_back(fmt::format("--start-address={:#x}", start));
      argv.push_back(fmt::format("--stop-address={:#x}", stop));
    }
    argv.push_back(object.path.string());
    codes[i] = run(argv);
  });
  CodeUses in_code;
  for (const Result<std::string>& code : codes) {
    if (!code) return std::unexpected(code.error());
    read_code(reader, *code, wanted, in_code);
  }

  std::vector<Use> out;
  for (const Relocation& r : relocations) {
    if (const auto found = in_code.find(std::pair(r.section, r.offset)); found != in_code.end()) {
      out.push_back(found->second);
      // Every name of the body that holds it, as callers may call any of them.
      if (const Symbol* s = holding(symbols, r.section, r.offset)) {
        out.back().holder_symbols.clear();
        for (const Symbol& alias : symbols) {
          if (alias.section == s->section && alias.value == s->value && alias.size == s->size) {
            out.back().holder_symbols.push_back(alias.name);
          }
        }
      }
      // The cold part of a function has hardly a line of its own: what objdump shows there is
      // the last line before it, of any function.
      if (out.back().holder.ends_with("[clone .cold]")) {
        out.back().frames.clear();
        settle(out.back(), [](std::string_view) { return false; });
      }
      continue;
    }
    // Data (a table of pointers), or code objdump did not show: held by its symbol, or else the
    // section, which for a section of one inline function is that function's.
    std::string holder = r.section, holder_symbol;
    if (const Symbol* s = holding(symbols, r.section, r.offset)) {
      holder_symbol = s->name;
    } else if (const auto z = r.section.find("._Z"); z != std::string::npos) {
      holder_symbol = r.section.substr(z + 1);
    }
    if (!holder_symbol.empty()) holder = demangle(holder_symbol);
    out.push_back({r.target, holder, {}, {}, {}, std::nullopt, {}, {holder_symbol}});
  }
  return out;
}

}  // namespace

Result<std::vector<Use>> uses(const Reader& reader, const Object& object, const Names& wanted) {
  const auto table = table_of(reader, object);
  if (!table) return std::unexpected(table.error());
  return uses_in(reader, object, *table, wanted);
}

std::string Finding::text() const {
  constexpr std::size_t kLongest = 160;
  const auto cut = [](std::string text) {
    if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
    return text;
  };
  std::string out = fmt::format("{}: {} ({})", source, symbol, what);
  if (reads_argument) {
    out += use.first_argument ? fmt::format(" with {}", *use.first_argument)
                              : std::string(" with an argument the code does not show");
  }
  if (!use.line.empty()) out += " at " + use.line;
  if (!use.via.empty()) out += " via " + use.via;
  if (!use.holder.empty()) out += " in " + cut(use.holder);
  if (!use.maker.empty()) out += ", inlined from " + cut(use.maker);
  if (use.holder.empty() && use.line.empty()) out += ", used nowhere the code shows";
  return out;
}

namespace {

// Whether a rule covers `function`, as the debug information names one.
bool covered_function(std::span<const Rule> rules, std::string_view function) {
  const std::string spelled = demangle(function);
  const bool cpp =
      spelled.find("::") != std::string::npos || spelled.find('(') != std::string::npos;
  const Callee callee = callee_of(spelled);
  return std::ranges::any_of(rules, [&](const Rule& rule) {
    return objects::covers(rule.symbols, spelled, cpp ? &callee : nullptr);
  });
}

// The functions whose lambdas `holder` (demangled) is made for, as `callee_of` names them: a
// library's template instantiated with a lambda ("std::_Function_handler<void (),
// ns::f(int)::{lambda()#1}>::_M_invoke(...)"), where an optimiser inlined the lambda's code.
std::vector<std::string> lambda_owners(std::string_view holder) {
  constexpr std::string_view kLambda = ")::{lambda(";
  std::vector<std::string> out;
  for (auto at = holder.find(kLambda); at != std::string_view::npos;
       at = holder.find(kLambda, at + 1)) {
    // Back over the enclosing function's parameters, then its name, to where it starts.
    std::size_t i = at + 1;
    int depth = 0;
    while (i > 0) {
      const char c = holder[--i];
      if (c == ')' || c == '>') ++depth;
      if (c == '(' || c == '<') --depth;
      if (depth == 0 && c == '(') break;
    }
    std::size_t start = i;
    depth = 0;
    while (start > 0) {
      const char c = holder[start - 1];
      if (c == '>') ++depth;
      if (c == '<' && depth-- == 0) break;
      if (depth == 0 && (c == ',' || c == ' ')) break;
      --start;
    }
    out.push_back(callee_of(holder.substr(start, at + 1 - start)).name);
  }
  return out;
}

// Whether `function` (as an allowance names it) makes `use`: its text holds the use, as far as
// the object tells.
bool made_by(std::string_view function, const Use& use) {
  if (!use.maker.empty()) return names(function, use.maker);
  if (callee_of(use.holder).name == function) return true;
  const std::vector<std::string> owners = lambda_owners(use.holder);
  return std::ranges::find(owners, function) != owners.end();
}

}  // namespace

Result<Verdict> check(const Reader& reader, std::span<const Rule> rules,
                      std::span<const Exempt> exempt, const std::vector<Object>& objects,
                      bool with_test_hooks) {
  Verdict verdict;
  std::vector<bool> exempt_used(exempt.size(), false);
  // Per rule, per allowance, per function: whether a use of it was seen.
  std::vector<std::vector<std::vector<bool>>> allowed_used;
  std::vector<std::vector<bool>> harmless_used;
  for (const Rule& rule : rules) {
    auto& per_rule = allowed_used.emplace_back();
    for (const Allowed& allowed : rule.allowed)
      per_rule.emplace_back(allowed.functions.size(), false);
    harmless_used.emplace_back(rule.harmless.size(), false);
  }
  std::set<std::string> built;
  // The rules that cover each symbol: the same names recur in every object.
  std::unordered_map<std::string, std::vector<std::size_t>> covering;
  // What each object needs that a rule covers, and which of the inline copies it carries a rule
  // covers: the rules of each.
  struct Covered {
    const Object* object;
    std::map<std::string, std::vector<std::size_t>> open, copies;
  };
  std::vector<Covered> read;
  for (const Object& object : objects) {
    built.insert(object.source);
    Covered covered{&object, {}, {}};
    for (const auto* list : {&object.needs, &object.carries}) {
      for (const std::string& symbol : *list) {
        auto [found, fresh] = covering.try_emplace(symbol);
        if (fresh) {
          const std::string raw = symbol.substr(0, symbol.find('@'));
          const std::optional<Callee> callee =
              raw.starts_with("_Z") ? std::optional(callee_of(demangle(raw))) : std::nullopt;
          for (std::size_t r = 0; r < rules.size(); ++r) {
            if (covers(rules[r].symbols, raw, callee ? &*callee : nullptr)) {
              found->second.push_back(r);
            }
          }
        }
        if (!found->second.empty()) {
          (list == &object.needs ? covered.open : covered.copies).emplace(symbol, found->second);
        }
      }
    }
    if (covered.open.empty()) continue;
    if (const auto e = std::ranges::find(exempt, object.source, &Exempt::source);
        e != exempt.end()) {
      exempt_used[static_cast<std::size_t>(e - exempt.begin())] = true;
      continue;
    }
    read.push_back(std::move(covered));
  }
  // The first reading of each object's uses, several at once: objdump reads an object's whole
  // debug information for each function it shows.
  const auto wanted_of = [](const Covered& covered) {
    Names wanted;
    for (const auto* symbols : {&covered.open, &covered.copies}) {
      for (const auto& [symbol, rules_of_symbol] : *symbols)
        wanted.insert(symbol);
    }
    return wanted;
  };
  std::vector<Result<std::vector<Use>>> first_reading(read.size());
  in_parallel(read.size(), 6, [&](std::size_t i) {
    first_reading[i] = uses(reader, *read[i].object, wanted_of(read[i]));
  });

  for (std::size_t i = 0; i < read.size(); ++i) {
    const Object& object = *read[i].object;
    const auto& open = read[i].open;
    const auto& copies = read[i].copies;
    // A copy the object carries of an inline function is live when it holds a use of what a
    // rule covers, or of a live copy, and either a rule covers the copy itself (an inline wrapper
    // of the call) or the use lies in no line of the source tree (a library's inline code: at
    // -O0 the standard library's constructor that calls the one that lists, the layers of
    // std::make_shared). Such a use is named where the object uses the copy, at its own lines:
    // the uses of each live copy are read too, until no copy turns live.
    const std::set<std::string_view> carried(object.carries.begin(), object.carries.end());
    std::map<std::string, std::vector<std::size_t>> live;  // as spelled -> the rules of its uses
    Names wanted = wanted_of(read[i]);
    // The rules that cover `use` of the object: of its symbol, or of the live copy it calls.
    const auto rules_of = [&](const Use& use) -> const std::vector<std::size_t>* {
      if (const auto need = open.find(use.symbol); need != open.end()) return &need->second;
      if (const auto copy = live.find(use.symbol); copy != live.end()) {
        return &copy->second;
      }
      return nullptr;
    };
    // Whether a first argument makes `use` harmless in any object, for every rule that covers it.
    const auto harmless_anywhere = [&](const Use& use, const std::vector<std::size_t>& covered) {
      return std::ranges::all_of(covered, [&](std::size_t r) {
        return std::ranges::any_of(rules[r].harmless, [&](const HarmlessArgument& arg) {
          return arg.source.empty() && use.first_argument == arg.value;
        });
      });
    };
    if (!first_reading[i]) return std::unexpected(first_reading[i].error());
    std::vector<Use> found = std::move(*first_reading[i]);
    std::optional<std::string> table;  // read once a copy turns live
    for (;;) {
      for (bool grew = true; grew;) {
        grew = false;
        for (const Use& use : found) {
          const std::vector<std::size_t>* covered = rules_of(use);
          const auto& names = use.holder_symbols;
          const auto copy = std::ranges::find_if(
              names, [&](const std::string& name) { return carried.contains(name); });
          if (!covered || copy == names.end() || live.contains(*copy) ||
              harmless_anywhere(use, *covered)) {
            continue;
          }
          const auto own = copies.find(*copy);
          if (own == copies.end() && !use.line.empty()) continue;
          for (const std::string& name : names)
            live.emplace(name, own != copies.end() ? own->second : *covered);
          grew = true;
        }
      }
      Names fresh;
      for (const auto& [copy, covered] : live) {
        if (wanted.insert(copy).second) fresh.insert(copy);
      }
      if (fresh.empty()) break;
      if (!table) {
        auto read_table = table_of(reader, object);
        if (!read_table) return std::unexpected(read_table.error());
        table = std::move(*read_table);
      }
      auto more = uses_in(reader, object, *table, fresh);
      if (!more) return std::unexpected(more.error());
      found.insert(found.end(), std::make_move_iterator(more->begin()),
                   std::make_move_iterator(more->end()));
    }
    // Whether the rule `r` allows `use` in this object, marking what allows it.
    std::set<std::string, std::less<>> defined;  // the functions the object defines, by name
    const auto allows = [&](std::size_t r, const Use& use) {
      const auto& harmless = rules[r].harmless;
      for (std::size_t h = 0; h < harmless.size(); ++h) {
        const HarmlessArgument& arg = harmless[h];
        if (use.first_argument == arg.value &&
            (arg.source.empty() || (arg.source == object.source &&
                                    (arg.function.empty() || made_by(arg.function, use))))) {
          harmless_used[r][h] = true;
          return true;
        }
      }
      bool allowed = false, of_object = false;
      for (std::size_t a = 0; a < rules[r].allowed.size(); ++a) {
        const Allowed& allowance = rules[r].allowed[a];
        if (allowance.source != object.source) continue;
        of_object = true;
        for (std::size_t f = 0; f < allowance.functions.size(); ++f) {
          if (made_by(allowance.functions[f], use)) {
            allowed_used[r][a][f] = true;
            allowed = true;
          }
        }
      }
      // Without debug information the code of an inlined function is its caller's: an allowed
      // function that the object defines no more stands for it.
      if (!allowed && of_object && !object.lines) {
        if (defined.empty()) {
          for (const std::string& symbol : object.defines)
            defined.insert(callee_of(demangle(symbol)).name);
        }
        for (std::size_t a = 0; a < rules[r].allowed.size(); ++a) {
          const Allowed& allowance = rules[r].allowed[a];
          if (allowance.source != object.source) continue;
          for (std::size_t f = 0; f < allowance.functions.size(); ++f) {
            if (!defined.contains(allowance.functions[f])) {
              allowed_used[r][a][f] = true;
              allowed = true;
            }
          }
        }
      }
      return allowed;
    };
    std::set<std::string> used;  // what the object shows a use of
    for (const Use& use : found)
      used.insert(use.symbol);
    for (Use use : found) {
      const std::vector<std::size_t>* covered = rules_of(use);
      if (!covered) continue;
      if (std::ranges::any_of(use.holder_symbols, [&](const std::string& name) {
            return live.contains(name) && used.contains(name);
          })) {
        continue;
      }
      // An inline wrapper of a covered call that was inlined is the call, not its maker.
      settle(use, [&](std::string_view function) { return covered_function(rules, function); });
      for (const std::size_t r : *covered) {
        if (!allows(r, use)) {
          verdict.findings.push_back({object.source, demangle(use.symbol),
                                      std::string(rules[r].what), use, !rules[r].harmless.empty()});
        }
      }
    }
    // A need the code shows no use of cannot be held to a function: only an object that no rule
    // covering it allows anything is named.
    for (const auto& [symbol, covered] : open) {
      if (used.contains(symbol)) continue;
      for (const std::size_t r : covered) {
        if (std::ranges::find(rules[r].allowed, object.source, &Allowed::source) ==
            rules[r].allowed.end()) {
          verdict.findings.push_back({object.source, demangle(symbol), std::string(rules[r].what),
                                      Use{symbol, {}, {}, {}, {}, {}, {}, {}}, false});
        }
      }
    }
  }
  std::ranges::sort(verdict.findings, {}, &Finding::text);
  const auto [end, last] = std::ranges::unique(verdict.findings, {}, &Finding::text);
  verdict.findings.erase(end, last);

  // Why an allowance of `source` is stale, in the words that end `unused`; none when it is
  // not, or cannot be judged in this build.
  const auto stale = [&](std::string_view source, Needed needed, bool used,
                         std::string_view unused) -> std::optional<std::string_view> {
    std::error_code ec;
    if (!source.empty() && !fs::exists(reader.source_root / source, ec)) {
      return "its source is gone";
    }
    if (needed == Needed::WithTestHooks && !with_test_hooks) return std::nullopt;
    if (!source.empty() && !built.contains(std::string(source))) return std::nullopt;
    if (!used) return unused;
    return std::nullopt;
  };
  for (std::size_t e = 0; e < exempt.size(); ++e) {
    if (const auto why = stale(exempt[e].source, exempt[e].needed, exempt_used[e],
                               "makes no file call any more (or its object was not read)")) {
      verdict.stale.push_back(
          fmt::format("{} is exempt from every rule, and {}", exempt[e].source, *why));
    }
  }
  for (std::size_t r = 0; r < rules.size(); ++r) {
    for (std::size_t a = 0; a < rules[r].allowed.size(); ++a) {
      const Allowed& allowed = rules[r].allowed[a];
      for (std::size_t f = 0; f < allowed.functions.size(); ++f) {
        if (const auto why =
                stale(allowed.source, allowed.needed, allowed_used[r][a][f], "no longer does")) {
          verdict.stale.push_back(fmt::format("{}: {} may {}, and {}", allowed.source,
                                              allowed.functions[f], rules[r].what, *why));
        }
      }
    }
    for (std::size_t h = 0; h < rules[r].harmless.size(); ++h) {
      const HarmlessArgument& arg = rules[r].harmless[h];
      const std::string who = arg.source.empty() ? std::string("any object")
                              : arg.function.empty()
                                  ? std::string(arg.source)
                                  : fmt::format("{}: {}", arg.source, arg.function);
      if (const auto why = stale(arg.source, Needed::Always, harmless_used[r][h],
                                 arg.source.empty() ? "none does" : "no longer does")) {
        verdict.stale.push_back(fmt::format("{} may {} with {} ({}), and {}", who, rules[r].what,
                                            arg.value, arg.name, *why));
      }
    }
  }
  return verdict;
}

std::string Place::text() const {
  return fmt::format("{}: {}: {}", source, where, what);
}

Result<std::vector<fs::path>> compiled_sources(const fs::path& root) {
  static constexpr std::string_view kExtensions[] = {
      ".c",   ".cc",  ".cpp", ".cxx", ".c++", ".h",  ".hh", ".hpp", ".hxx", ".h++",
      ".inl", ".ipp", ".tpp", ".ixx", ".m",   ".mm", ".s",  ".S",   ".sx",  ".asm"};
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory(ec)) {
      if (name == "tests" || name == "bench" || name == "node_modules" || name.starts_with('.') ||
          fs::exists(it->path() / "CMakeCache.txt", ec)) {
        it.disable_recursion_pending();
      }
    } else if (it->is_regular_file(ec) &&
               std::ranges::find(kExtensions, it->path().extension().string()) !=
                   std::end(kExtensions)) {
      out.push_back(it->path().lexically_relative(root));
    }
    if (ec) break;
  }
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), ec.message()));
  std::ranges::sort(out);
  return out;
}

Result<std::vector<Place>> inline_assembly(const fs::path& root, std::span<const fs::path> files,
                                           std::span<const Exempt> exempt) {
  static constexpr std::string_view kAssembler[] = {".s", ".S", ".sx", ".asm"};
  static constexpr std::string_view kKeywords[] = {"asm", "__asm", "__asm__"};
  std::vector<Place> out;
  for (const fs::path& file : files) {
    const std::string rel = file.generic_string();
    if (std::ranges::find(exempt, rel, &Exempt::source) != exempt.end()) continue;
    if (std::ranges::find(kAssembler, file.extension().string()) != std::end(kAssembler)) {
      out.push_back({rel, rel, "an assembler source"});
      continue;
    }
    std::ifstream in(root / file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected(fmt::format("cannot read {}", rel));
    const std::string code = orvel_test::code_of(text);
    const std::vector<std::string_view> source_lines = lines_of(text);
    std::size_t n = 0;
    for (const std::string_view line : lines_of(code)) {
      ++n;
      // A header's name ("#include <asm/unistd.h>") is no code.
      std::string_view directive =
          line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (directive.starts_with('#')) {
        directive.remove_prefix(1);
        directive.remove_prefix(std::min(directive.find_first_not_of(" \t"), directive.size()));
        if (directive.starts_with("include") || directive.starts_with("import")) continue;
      }
      for (std::size_t i = 0; i < line.size();) {
        if (!orvel_test::is_word_char(line[i])) {
          ++i;
          continue;
        }
        std::size_t end = i;
        while (end < line.size() && orvel_test::is_word_char(line[end]))
          ++end;
        if (std::ranges::find(kKeywords, line.substr(i, end - i)) != std::end(kKeywords)) {
          std::string_view shown_line = n <= source_lines.size() ? source_lines[n - 1] : line;
          shown_line.remove_prefix(
              std::min(shown_line.find_first_not_of(" \t"), shown_line.size()));
          out.push_back({rel, fmt::format("{}:{}", rel, n), std::string(shown_line)});
          break;
        }
        i = end;
      }
    }
  }
  return out;
}

}  // namespace orvel_test::objects
