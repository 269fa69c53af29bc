// Holding the compiled objects of the product to rules of what they may call: which symbols each
// object needs from elsewhere (nm), and where it uses each (objdump: the function or table that
// holds the use, and the source line where the object has debug information). A rule names a set
// of symbols and the objects allowed to use them, each with its reason; `check` names every other
// use, and every allowance that no object needs any more.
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
};

// The objects of a list the build wrote: lines "target NAME<tab>SOURCE_DIR<tab>BINARY_DIR", each
// followed by the paths of that target's objects. Fails when the list cannot be read or names an
// object that is not built.
Result<std::vector<Object>> read_object_list(const Reader& reader,
                                             const std::filesystem::path& list);

// Fills in `needs` and `carries` of every object. Fails when nm fails.
Result<void> read_needs(const Reader& reader, std::vector<Object>& objects);

// Whether `object` has a line table: debug information that names the source lines. Fails when
// objdump fails.
Result<bool> has_line_table(const Reader& reader, const Object& object);

// One use of a symbol that an object needs.
struct Use {
  std::string symbol;  // as the object spells it
  std::string holder;  // the function or data (demangled) that holds the use, else its section
  std::string line;    // "file:line" of the innermost place in the source tree; empty when the
                       // object has no debug information or the use lies in data
  std::string via;     // the innermost place, when that lies outside the source tree (a
                       // library's inline code)
  std::optional<long> first_argument;  // a call's first argument, when the code sets a constant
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

// An object (by its source, relative to the source root) allowed to use a rule's symbols.
struct Allowed {
  std::string_view source;
  std::string_view reason;
  Needed needed = Needed::Always;
};

// A first argument that makes a call of a rule's symbol harmless, in `source` only or (empty) in
// any object: for `syscall`, the number of a system call that touches no file.
struct HarmlessArgument {
  long value;
  std::string_view name;
  std::string_view reason;
  std::string_view source = {};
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

  std::string text() const;
};

struct Verdict {
  std::vector<Finding> findings;
  std::vector<std::string> stale;  // allowances no object needs any more, with why
};

// Holds `objects` (with what `read_needs` read of them) to `rules`: names each use of a symbol an
// object needs that a rule covers and does not allow it, except where the first argument is one
// the rule calls harmless. A use inside a carried copy of a covered inline function is named at
// the copy's own uses instead, where they lie in the object's lines. The objects of `exempt` (the
// seam itself) may use every rule's symbols; each of them must use at least one, which shows that
// the objects were read at all. An allowance is stale when its object is built and needs none of
// what it allows, or when its source is gone; one needed only with the test hooks is judged only
// with them. Fails when nm or objdump fails.
Result<Verdict> check(const Reader& reader, std::span<const Rule> rules,
                      std::span<const Allowed> exempt, const std::vector<Object>& objects,
                      bool with_test_hooks);

}  // namespace orvel_test::objects
