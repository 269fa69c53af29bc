#include "object_scan.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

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
  return {std::move(name), std::string(demangled.substr(i))};
}

namespace {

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
    out.push_back({path, shown(source, reader.source_root), {}, {}});
  }
  return out;
}

Result<void> read_needs(const Reader& reader, std::vector<Object>& objects) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < objects.size(); ++i)
    index.emplace(objects[i].path.string(), i);
  constexpr std::size_t kBatch = 64;
  for (std::size_t first = 0; first < objects.size(); first += kBatch) {
    std::vector<std::string> argv{reader.nm, "-A"};
    for (std::size_t i = first; i < std::min(objects.size(), first + kBatch); ++i)
      argv.push_back(objects[i].path.string());
    const auto text = run(argv);
    if (!text) return std::unexpected(text.error());
    // "PATH:VALUE TYPE symbol": U (w, v when weak) undefined, W or V a weak definition.
    for (const std::string_view line : lines_of(*text)) {
      const auto space = line.rfind(' ');
      if (space == std::string_view::npos || space < 2 || line[space - 2] != ' ') continue;
      const char type = line[space - 1];
      const bool needed = type == 'U' || type == 'w' || type == 'v';
      if (!needed && type != 'W' && type != 'V') continue;
      std::string_view file = line.substr(0, line.rfind(':', space));
      if (const auto found = index.find(std::string(file)); found != index.end()) {
        auto& list = needed ? objects[found->second].needs : objects[found->second].carries;
        list.emplace_back(line.substr(space + 1));
      }
    }
  }
  return {};
}

Result<bool> has_line_table(const Reader& reader, const Object& object) {
  const auto headers = run({reader.objdump, "-h", object.path.string()});
  if (!headers) return std::unexpected(headers.error());
  return headers->find(" .debug_line ") != std::string::npos;
}

namespace {

using CodeUses = std::map<std::pair<std::string, std::uint64_t>, Use>;

// Reads objdump's disassembly `code` (with relocations, lines and inline chains) into the use
// of each of the symbols `wanted` by its section and offset: the function that holds it, its
// places (innermost first) and the constant its first argument is set to.
void read_code(const Reader& reader, std::string_view code, const Names& wanted, CodeUses& out) {
  std::string section, holder, inner;
  std::vector<std::string> outer;
  bool in_block = false;  // reading the places of the instructions that follow
  FirstArgument first;
  // The use of `symbol` at the current instruction: its line is the innermost place in the
  // source tree, and the innermost of all when that lies elsewhere.
  const auto use_here = [&](const std::string& symbol) {
    Use use{symbol, holder, {}, {}, first.value};
    std::vector<std::string> chain;
    if (!inner.empty()) chain.push_back(shown_place(inner, reader.source_root));
    for (const std::string& place : outer)
      chain.push_back(shown_place(place, reader.source_root));
    const auto ours = std::ranges::find_if(
        chain, [](const std::string& place) { return !place.starts_with('/'); });
    if (ours != chain.end()) use.line = *ours;
    if (!chain.empty() && chain.front() != use.line) use.via = chain.front();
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
      holder = demangle(line.substr(open, line.size() - open - 2));
      inner.clear();
      outer.clear();
      in_block = false;
      first = {};
    } else if (line.starts_with(kInlinedBy)) {
      if (!in_block) outer.clear();
      in_block = true;
      std::string_view place = line.substr(kInlinedBy.size());
      place = place.substr(0, place.rfind(" ("));
      outer.push_back(place_of(place));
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

}  // namespace

Result<std::vector<Use>> uses(const Reader& reader, const Object& object, const Names& wanted) {
  // The symbol table and every relocation, in all sections.
  const auto table = run({reader.objdump, "-r", "-t", "-w", object.path.string()});
  if (!table) return std::unexpected(table.error());
  std::vector<Symbol> symbols;
  std::vector<Relocation> relocations;
  enum class In { Nothing, Symbols, Relocations } in = In::Nothing;
  std::string section;
  for (const std::string_view line : lines_of(*table)) {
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
  CodeUses in_code;
  for (const auto& [in_section, start, stop] : ranges) {
    std::vector<std::string> argv{reader.objdump,       "-d", "-r",      "-l", "-w", "--inlines",
                                  "--no-show-raw-insn", "-j", in_section};
    if (stop > start) {
      argv.push_back(fmt::format("--start-address={:#x}", start));
      argv.push_back(fmt::format("--stop-address={:#x}", stop));
    }
    argv.push_back(object.path.string());
    const auto code = run(argv);
    if (!code) return std::unexpected(code.error());
    read_code(reader, *code, wanted, in_code);
  }

  std::vector<Use> out;
  for (const Relocation& r : relocations) {
    if (const auto found = in_code.find(std::pair(r.section, r.offset)); found != in_code.end()) {
      out.push_back(found->second);
      continue;
    }
    // Data (a table of pointers), or code objdump did not show: held by its symbol, or else the
    // section, which for a section of one inline function is that function's.
    std::string holder = r.section;
    if (const Symbol* s = holding(symbols, r.section, r.offset)) {
      holder = demangle(s->name);
    } else if (const auto z = r.section.find("._Z"); z != std::string::npos) {
      holder = demangle(r.section.substr(z + 1));
    }
    out.push_back({r.target, holder, {}, {}, std::nullopt});
  }
  return out;
}

std::string Finding::text() const {
  constexpr std::size_t kLongest = 160;
  std::string holder = use.holder;
  if (holder.size() > kLongest) holder = holder.substr(0, kLongest) + "...";
  std::string out = fmt::format("{}: {} ({})", source, symbol, what);
  if (reads_argument) {
    out += use.first_argument ? fmt::format(" with {}", *use.first_argument)
                              : std::string(" with an argument the code does not show");
  }
  if (!use.line.empty()) out += " at " + use.line;
  if (!use.via.empty()) out += " via " + use.via;
  if (!holder.empty()) out += " in " + holder;
  if (use.holder.empty() && use.line.empty()) out += ", used nowhere the code shows";
  return out;
}

Result<Verdict> check(const Reader& reader, std::span<const Rule> rules,
                      std::span<const Allowed> exempt, const std::vector<Object>& objects,
                      bool with_test_hooks) {
  Verdict verdict;
  std::vector<bool> exempt_used(exempt.size(), false);
  std::vector<std::vector<bool>> allowed_used, harmless_used;
  for (const Rule& rule : rules) {
    allowed_used.emplace_back(rule.allowed.size(), false);
    harmless_used.emplace_back(rule.harmless.size(), false);
  }
  std::set<std::string> built;
  // The rules that cover each symbol: the same names recur in every object.
  std::unordered_map<std::string, std::vector<std::size_t>> covering;
  for (const Object& object : objects) {
    built.insert(object.source);
    // What the object needs that a rule covers and does not allow it, and which of the inline
    // copies it carries a rule covers: the rule of each.
    std::map<std::string, std::size_t> open, copies;
    bool any = false;
    for (const auto* list : {&object.needs, &object.carries}) {
      const bool needed = list == &object.needs;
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
        for (const std::size_t r : found->second) {
          const auto& allowed = rules[r].allowed;
          const auto a = std::ranges::find(allowed, object.source, &Allowed::source);
          if (!needed) {
            if (a == allowed.end()) copies.emplace(symbol, r);
            continue;
          }
          any = true;
          if (a != allowed.end()) {
            allowed_used[r][static_cast<std::size_t>(a - allowed.begin())] = true;
          } else {
            open.emplace(symbol, r);
          }
        }
      }
    }
    if (!any) continue;
    if (const auto e = std::ranges::find(exempt, object.source, &Allowed::source);
        e != exempt.end()) {
      exempt_used[static_cast<std::size_t>(e - exempt.begin())] = true;
      continue;
    }
    if (open.empty()) continue;
    Names wanted;
    for (const auto* symbols : {&open, &copies}) {
      for (const auto& [symbol, rule] : *symbols)
        wanted.insert(symbol);
    }
    const auto found = uses(reader, object, wanted);
    if (!found) return std::unexpected(found.error());

    // A copy of a library's inline function (at -O0 the standard library's constructor that
    // calls the one that lists) is live when it uses what the object may not, or a live copy:
    // such a use is named where the object uses the copy, at its own lines.
    std::map<std::string, std::string> live;  // demangled -> as spelled
    std::map<std::string, std::string> copy_names;
    for (const auto& [symbol, r] : copies)
      copy_names.emplace(demangle(symbol), symbol);
    for (bool grew = true; grew;) {
      grew = false;
      for (const Use& use : *found) {
        const auto copy = copy_names.find(use.holder);
        const bool banned = open.contains(use.symbol) || live.contains(demangle(use.symbol));
        if (banned && copy != copy_names.end() && !live.contains(copy->first)) {
          live.insert(*copy);
          grew = true;
        }
      }
    }
    std::set<std::string> used;  // what the object shows a use of
    for (const Use& use : *found)
      used.insert(use.symbol);
    for (const Use& use : *found) {
      const bool need = open.contains(use.symbol);
      if (!need && !live.contains(demangle(use.symbol))) continue;
      const auto inside = live.find(use.holder);
      if (use.line.empty() && inside != live.end() && used.contains(inside->second)) continue;
      const std::size_t r = need ? open.at(use.symbol) : copies.at(use.symbol);
      const auto& harmless = rules[r].harmless;
      const auto h = std::ranges::find_if(harmless, [&](const HarmlessArgument& arg) {
        return use.first_argument == arg.value &&
               (arg.source.empty() || arg.source == object.source);
      });
      if (h != harmless.end()) {
        harmless_used[r][static_cast<std::size_t>(h - harmless.begin())] = true;
        continue;
      }
      verdict.findings.push_back({object.source, demangle(use.symbol), std::string(rules[r].what),
                                  use, !harmless.empty()});
    }
    for (const auto& [symbol, r] : open) {
      if (!used.contains(symbol)) {
        verdict.findings.push_back({object.source, demangle(symbol), std::string(rules[r].what),
                                    Use{symbol, {}, {}, {}, {}}, false});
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
      if (const auto why =
              stale(allowed.source, allowed.needed, allowed_used[r][a], "no longer does")) {
        verdict.stale.push_back(
            fmt::format("{} may {}, and {}", allowed.source, rules[r].what, *why));
      }
    }
    for (std::size_t h = 0; h < rules[r].harmless.size(); ++h) {
      const HarmlessArgument& arg = rules[r].harmless[h];
      if (const auto why = stale(arg.source, Needed::Always, harmless_used[r][h],
                                 arg.source.empty() ? "none does" : "no longer does")) {
        verdict.stale.push_back(fmt::format("{} may {} with {} ({}), and {}",
                                            arg.source.empty() ? "any object" : arg.source,
                                            rules[r].what, arg.value, arg.name, *why));
      }
    }
  }
  return verdict;
}

}  // namespace orvel_test::objects
