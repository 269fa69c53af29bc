// Holding the compiled objects of the product to rules of what they may call: which symbols each
// object needs from elsewhere (nm), and where it uses each (objdump: the function or table that
// holds the use, and, where the object has debug information, the source line and the function
// whose text it lies in, through any inlining). A rule names a set of symbols and the functions
// allowed to use them, each with its reason; `check` names every other use, and every allowance
// that no function needs any more. Beside them, what no symbol shows: the inline assembly in the
// sources (`inline_assembly`).
//
// It runs the binutils programs and reads what they print. One thread at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_test::objects {

template <typename T>
using Result = std::expected<T, std::string>;

// The programs that read objects, and the source tree that places are named relative to.
struct Reader {
  std::string nm;
  std::string objdump;
  std::filesystem::path source_root;
};

// One compiled object.
struct Object {
  std::filesystem::path path;
  std::string source;                // what it was compiled from, relative to the source root
  std::vector<std::string> needs;    // the symbols it uses and does not define, as it spells them
  std::vector<std::string> carries;  // the inline functions of others it holds a copy of (weak
                                     // definitions): at -O0 a library's inline wrapper, whose
                                     // callers are the object's own lines
  std::vector<std::string> defines;  // the functions it defines, as it spells them
  bool lines = false;  // whether it has a line table: debug information that names the source
                       // lines and the functions inlined at each place
};

// The objects of a list the build wrote: lines "target NAME<tab>SOURCE_DIR<tab>BINARY_DIR", each
// followed by the paths of that target's objects. Fails when the list cannot be read or names an
// object that is not built.
Result<std::vector<Object>> read_object_list(const Reader& reader,
                                             const std::filesystem::path& list);

// Fills in `needs`, `carries`, `defines` and `lines` of every object. Fails when nm or objdump
// fails, and when an object was compiled for link-time optimisation: the code the program runs is
// then made by the linker, and the object's own is no account of it.
Result<void> read_needs(const Reader& reader, std::vector<Object>& objects);

// A place of the code that the debug information names, and the function whose text holds it,
// as it names that: mangled, or (inlined) maybe by its own name alone ("helper").
struct Frame {
  std::string place;  // "file:line", relative to the source root where it lies there
  std::string function;
};

// One use of a symbol that an object needs.
struct Use {
  std::string symbol;  // as the object spells it
  std::string holder;  // the function or data (demangled) that holds the use, else its section
  std::string line;    // "file:line" of the innermost place in the source tree; empty when the
                       // object has no debug information or the use lies in data
  std::string via;     // the innermost place, when that lies outside the source tree (a
                       // library's inline code)
  std::string maker;   // the function whose text holds `line` (demangled, maybe by its own name
                       // alone), when it is not `holder`: one inlined there. Empty when it is
                       // the holder, or not known.
  std::optional<long> first_argument;  // a call's first argument, when the code sets a constant
  std::vector<Frame> frames;           // the places of the use, innermost first: the functions
                                       // inlined there and the calls of each
  std::vector<std::string> holder_symbols;  // the holder's names as the object spells them (a
                                            // constructor's forms share one body)
};

// Symbol names, looked up by view.
using Names = std::set<std::string, std::less<>>;

// Every use in `object` of one of the symbols `wanted`. Fails when objdump fails.
Result<std::vector<Use>> uses(const Reader& reader, const Object& object, const Names& wanted);

// The C++ spelling of a symbol; the symbol itself when it is no C++ name.
std::string demangle(std::string_view symbol);

// What a demangled function's name calls: its qualified name with neither template arguments
// nor the standard library's inline namespaces ("std::filesystem::directory_iterator::increment"),
// and its parameter list.
struct Callee {
  std::string name;
  std::string params;
};
Callee callee_of(std::string_view demangled);

// The symbols a rule covers: C functions by their own name, C++ functions by qualified name
// (as `callee_of` gives it) or every member of a class ("QFile::"), optionally only the
// overloads whose parameter list contains `params_with`.
struct Symbols {
  std::vector<std::string> c_names;
  std::vector<std::string> cpp_names;
  std::string params_with;

  bool covers(std::string_view symbol) const;
};
Symbols c_functions(std::initializer_list<std::string_view> names);
Symbols cpp_functions(std::initializer_list<std::string_view> names,
                      std::string_view params_with = {});

// In which builds an allowance is needed: in all, or only in those with the file seam's test
// hooks (ORVEL_FAULT_INJECTION), where the code that needs it is compiled.
enum class Needed { Always, WithTestHooks };

// An object (by its source, relative to the source root) exempt from every rule: the seam.
struct Exempt {
  std::string_view source;
  std::string_view reason;
  Needed needed = Needed::Always;
};

// Functions of one object allowed to use a rule's symbols, for one reason. A function is named
// as `callee_of` names it ("orvel_core::fsutil::Tree::open", "(anonymous namespace)::open_root"),
// or a table by its variable; a lambda or a local class counts as its enclosing function. A use
// is a function's when the function's text holds it: where an optimiser inlined the function
// into another, the debug information tells. An object without it (a Release build) tells only
// the function that holds the code; there an allowed function that the optimiser inlined away
// (the object defines no function of its name) covers the rule's uses in the object's other
// functions, as any of them may hold its code.
struct Allowed {
  std::string_view source;
  std::vector<std::string_view> functions;
  std::string_view reason;
  Needed needed = Needed::Always;
};

// A first argument that makes a call of a rule's symbol harmless, in any object, or only in
// `function` (as `Allowed` names one) of `source`: for `syscall`, the number of a system call
// that touches no file.
struct HarmlessArgument {
  long value;
  std::string_view name;
  std::string_view reason;
  std::string_view source = {};
  std::string_view function = {};
};

struct Rule {
  std::string_view what;  // what its symbols do, as the findings say it ("lock a file")
  Symbols symbols;
  std::vector<Allowed> allowed = {};
  std::vector<HarmlessArgument> harmless = {};
};

// A use that no rule allows.
struct Finding {
  std::string source;           // the object's source
  std::string symbol;           // demangled
  std::string what;             // the rule's
  Use use;                      // empty when the object needs the symbol but shows no use of it
  bool reads_argument = false;  // whether the rule looks at the first argument

  // "SOURCE: SYMBOL (WHAT) at LINE via PLACE in FUNCTION, inlined from MAKER", the parts known.
  std::string text() const;
};

struct Verdict {
  std::vector<Finding> findings;
  std::vector<std::string> stale;  // allowances no function needs any more, with why
};

// Holds `objects` (with what `read_needs` read of them) to `rules`: names each use of a symbol an
// object needs that a rule covers and does not allow in the function that makes it, except where
// the first argument is one the rule calls harmless. A use inside a carried copy of an inline
// function that a rule covers (a wrapper of the call), or of a library's whose code holds it, is
// named at the copy's own uses instead, where they lie in the object's lines.
// The objects of `exempt` (the seam itself) may use every rule's symbols; each of them must use
// at least one, which shows that the objects were read at all. An allowed function is stale when
// its object is built and the function makes none of the calls it is allowed, or when its source
// is gone; one needed only with the test hooks is judged only with them. Fails when nm or objdump
// fails.
Result<Verdict> check(const Reader& reader, std::span<const Rule> rules,
                      std::span<const Exempt> exempt, const std::vector<Object>& objects,
                      bool with_test_hooks);

// A place in the sources that calls the system around every symbol.
struct Place {
  std::string source;  // the source file, relative to the source root
  std::string where;   // "file:line", or the file
  std::string what;    // the line's text, or what the file is

  std::string text() const;
};

// The C, C++ and assembler sources below `root` that a build may compile: every such file
// outside folders named tests, bench or node_modules, hidden folders and build folders (those
// holding a CMakeCache.txt), relative to `root` and sorted. Fails when a folder cannot be read.
Result<std::vector<std::filesystem::path>> compiled_sources(const std::filesystem::path& root);

// Each line of `files` (relative to `root`) whose code (comments and literals aside) uses inline
// assembly (`asm`, `__asm__`, `__asm`), and each assembler source among them, except in the files
// of `exempt`. Fails when a file cannot be read.
Result<std::vector<Place>> inline_assembly(const std::filesystem::path& root,
                                           std::span<const std::filesystem::path> files,
                                           std::span<const Exempt> exempt);

}  // namespace orvel_test::objects
