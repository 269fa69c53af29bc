// Every file-system call of the compiled product goes through the file seam
// (orvel/platform/file_ops.h), whose operations never wait for a peer and never follow a link
// where they must not. This reads the objects of the back end, the shell, the tools and the demo
// game as the build made them, takes the symbols each one needs from elsewhere, and names every
// use outside the seam of a call that opens, creates, removes, renames, links, lists, locks or
// changes a file, or reaches one another way (a symbol looked up at run time, a library loaded,
// a local socket bound, a shell, the working folder, a library's own file classes), unless its
// rule below allows the function that makes it, with the reason: a new call in a file that has
// an allowance is named as well. What the compiler saw is what is checked: a call spelled through
// a macro or a pointer, a raw system call, code of an included file of any name, a library's
// inline code, and a function inlined into another are all there. An allowance that no function
// needs any more fails too. Inline assembly shows no symbol: the sources are read for it, and
// only the seam may hold it.
//
// The probe (probe/, compiled like the product and linked into nothing) plants each of those
// forms; the check must name every one, with its line where the build keeps debug information.
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "object_scan.h"
#include "temp_dir.h"

namespace orvel_test::objects {
namespace {

namespace fs = std::filesystem;

// The seam: exempt from every rule.
constexpr Exempt kTheSeam[] = {
    {"platform/src/file_ops.cpp", "the file seam itself"},
    {"platform/src/power_cut.cpp",
     "the power-cut recorder inside the seam (test builds only): it reads and restores what the "
     "seam's operations changed, and must not count as operations of its own",
     Needed::WithTestHooks},
};

constexpr std::string_view kDevNull =
    "a spawned child's standard input or error on /dev/null, a device that never waits";

constexpr std::string_view kPublisher =
    "the publisher's content folder and its key file: the operator's own, links in them included";

// What the product may not call outside the seam, and the functions that may, each with why. A
// new rule is one entry: what its symbols do, the symbols (`c_functions` by their C names,
// `cpp_functions` by qualified name or "Class::" for every member, optionally only overloads
// whose parameters contain a text), and the functions allowed, by source and qualified name.
std::vector<Rule> rules() {
  return {
      {"open or create a file",
       c_functions(
           {"open",       "open64",           "openat",   "openat64",   "__open_2",  "__open64_2",
            "__openat_2", "__openat64_2",     "creat",    "creat64",    "fopen",     "fopen64",
            "freopen",    "freopen64",        "tmpfile",  "tmpfile64",  "mkstemp",   "mkstemp64",
            "mkostemp",   "mkostemp64",       "mkstemps", "mkstemps64", "mkostemps", "mkostemps64",
            "mkdtemp",    "open_by_handle_at"}),
       {{"launcher/app/demo/demo_game.c",
         {"main"},
         "the demo game stands in for a game the launcher starts; it is no part of the launcher "
         "and appends to the log its test names"}}},
      {"remove or rename a file or folder",
       c_functions({"unlink", "unlinkat", "remove", "rename", "renameat", "renameat2", "rmdir"})},
      {"make a folder, a link or a special file",
       c_functions({"mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat", "mkfifo",
                    "mkfifoat", "mknod", "mknodat"})},
      {"change a file's mode, owner, size, times or attributes",
       c_functions({"chmod",       "fchmod",       "fchmodat",    "lchmod",    "chown",
                    "fchown",      "lchown",       "fchownat",    "truncate",  "truncate64",
                    "utime",       "utimes",       "lutimes",     "futimes",   "futimesat",
                    "utimensat",   "futimens",     "setxattr",    "lsetxattr", "fsetxattr",
                    "removexattr", "lremovexattr", "fremovexattr"})},
      {"list a folder",
       c_functions({"opendir", "fdopendir", "scandir", "scandir64", "scandirat", "scandirat64",
                    "ftw", "ftw64", "nftw", "nftw64", "fts_open", "glob", "glob64"})},
      {"lock a file", c_functions({"flock", "lockf", "lockf64"})},
      {"open a file in a spawned child",
       c_functions({"posix_spawn_file_actions_addopen"}),
       {{"launcher/core/reports/src/report_system.cpp",
         {"orvel_launcher::report::(anonymous namespace)::spawn"},
         kDevNull},
        {"launcher/app/src/desktop_opener.cpp",
         {"orvel_launcher::shell::DesktopOpener::open"},
         kDevNull}}},
      // The number of the call is its first argument; one the code does not show is named too.
      {"make a raw system call",
       c_functions({"syscall"}),
       {},
       {{SYS_futex, "futex",
         "the standard library's wait on an atomic (std::latch, std::atomic::wait, a stop "
         "token), inlined from its headers: it waits on memory, not on a file"},
        {SYS_pidfd_open, "pidfd_open",
         "a descriptor of a child process, to wait for its end without polling: it names a "
         "process, not a file",
         "platform/src/process_handle.cpp", "orvel::platform::process_handle"}}},
      // A symbol looked up by name is a call no object shows, and a library loaded by its path
      // is code read from a file.
      {"look up a function or load a library at run time",
       {{"dlopen", "dlmopen", "dlsym", "dlvsym"}, {"QLibrary::", "QPluginLoader::"}, {}}},
      // Children get argument lists, never a shell (and so never a shell's redirection).
      {"run a command through the shell", c_functions({"system", "popen"})},
      {"bind a socket, which makes a file where it is a local one", c_functions({"bind"})},
      // A process's working folder is the base of every relative path, in every thread.
      {"change the working or root folder", c_functions({"chdir", "fchdir", "chroot"})},
      {"open a file through fmt",
       cpp_functions({"fmt::file::file", "fmt::buffered_file::buffered_file"}, "cstring_view")},
      {"write, rotate or remove a log file through spdlog",
       cpp_functions({"spdlog::sinks::basic_file_sink::", "spdlog::sinks::rotating_file_sink::",
                      "spdlog::sinks::daily_file_sink::", "spdlog::sinks::hourly_file_sink::",
                      "spdlog::details::file_helper::", "spdlog::details::os::fopen_s",
                      "spdlog::details::os::remove", "spdlog::details::os::remove_if_exists",
                      "spdlog::details::os::rename", "spdlog::details::os::create_dir"})},
      {"change files through std::filesystem",
       cpp_functions({"std::filesystem::remove", "std::filesystem::remove_all",
                      "std::filesystem::rename", "std::filesystem::create_directory",
                      "std::filesystem::create_directories", "std::filesystem::create_symlink",
                      "std::filesystem::create_directory_symlink",
                      "std::filesystem::create_hard_link", "std::filesystem::copy",
                      "std::filesystem::copy_file", "std::filesystem::copy_symlink",
                      "std::filesystem::permissions", "std::filesystem::resize_file"})},
      {"set a file's time through std::filesystem",
       cpp_functions({"std::filesystem::last_write_time"}, "time_point")},
      {"list a folder through std::filesystem",
       cpp_functions(
           {"std::filesystem::directory_iterator::directory_iterator",
            "std::filesystem::recursive_directory_iterator::recursive_directory_iterator"},
           "path const&")},
      {"read on in a folder's listing through std::filesystem",
       cpp_functions({"std::filesystem::directory_iterator::increment",
                      "std::filesystem::directory_iterator::operator++",
                      "std::filesystem::recursive_directory_iterator::increment",
                      "std::filesystem::recursive_directory_iterator::operator++",
                      "std::filesystem::recursive_directory_iterator::pop"})},
      {"open a file through a C++ stream",
       cpp_functions({"std::basic_filebuf::open",
                      "std::basic_ifstream::", "std::basic_ofstream::", "std::basic_fstream::"},
                     "_Ios_Openmode")},
      {"open, change or list files through Qt",
       cpp_functions({"QFile::", "QSaveFile::", "QTemporaryFile::", "QTemporaryDir::",
                      "QLockFile::", "QDirIterator::", "QFileDevice::open", "QDir::mkdir",
                      "QDir::mkpath", "QDir::rmdir", "QDir::rmpath", "QDir::remove", "QDir::rename",
                      "QDir::removeRecursively"}),
       {{"launcher/app/src/bridge.cpp",
         {"orvel_launcher::shell::(anonymous namespace)::resource_text"},
         "reads a Qt resource (\":/...\") compiled into the program, not a file on disk"}}},
      // QSettings keeps its file by a name of its own (the user's configuration folder), and
      // writes it when it likes: at its end, or from a timer.
      {"keep settings in a file through Qt", cpp_functions({"QSettings::"})},
      {"read, write or redirect to a file by its name through Qt",
       cpp_functions(
           {"QImage::QImage", "QImage::load", "QImage::save", "QPixmap::QPixmap", "QPixmap::load",
            "QPixmap::save", "QIcon::QIcon", "QIcon::addFile", "QImageReader::QImageReader",
            "QImageReader::setFileName", "QImageWriter::QImageWriter", "QImageWriter::setFileName",
            "QProcess::setStandardInputFile", "QProcess::setStandardOutputFile",
            "QProcess::setStandardErrorFile"},
           "QString const&"),
       {{"launcher/app/src/shell.cpp",
         {"orvel_launcher::shell::(anonymous namespace)::window_icon"},
         "the application's icons, Qt resources (\":/...\") compiled into the program, not files "
         "on disk"}}},
      // By name, Qt makes the socket's file aside and renames it over the path; a socket made
      // and bound elsewhere is taken by its descriptor.
      {"make or remove a local socket's file through Qt",
       cpp_functions({"QLocalServer::listen", "QLocalServer::removeServer"}, "QString"),
       {{"launcher/app/src/single_instance.cpp",
         {"orvel_launcher::shell::SingleInstance::listen"},
         "the instance's socket, in the runtime folder (XDG_RUNTIME_DIR, else the temporary "
         "folder): no folder of the launcher's, and a second launch only ever reaches it by "
         "name"}}},
      // Below the root of a folder the launcher works in, everything is reached through the
      // folder's door (fsutil::Tree, the seam's *_at operations): a call by a path of its own
      // follows a link at any folder of the path. What these rules allow lies outside those
      // folders, or is the root itself.
      {"reach a file or folder by a path of its own",
       cpp_functions({"orvel::platform::open_file", "orvel::platform::rename_file",
                      "orvel::platform::remove_file", "orvel::platform::remove_folder",
                      "orvel::platform::make_folder", "orvel::platform::open_folder",
                      "orvel::platform::open_named", "orvel::platform::set_mode"},
                     "char const*"),
       {{"core/src/fsutil.cpp",
         {"orvel_core::fsutil::Tree::open"},
         "the door itself: a folder's root opened from its path"},
        {"core/src/fsutil.cpp",
         {"orvel_core::fsutil::write_atomic", "orvel_core::fsutil::rename_replace",
          "orvel_core::fsutil::(anonymous namespace)::copy_flushed",
          "orvel_core::fsutil::(anonymous namespace)::read_whole",
          "orvel_core::fsutil::(anonymous namespace)::make_folders",
          "orvel_core::fsutil::flush_folder", "orvel_core::fsutil::list_folder",
          "orvel_core::fsutil::remove_file"},
         "the path forms, only for what lies outside the folders the launcher works in (each "
         "caller is allowed in the rule below)"},
        {"launcher/core/settings/src/main.cpp",
         {"orvel_launcher::main::create_data_dir"},
         "makes the data folder itself (0700), which is then opened once as the door to all "
         "below it"},
        {"core/src/remote_dir.cpp",
         {"orvel_core::remote::DirRemote::get_at_most"},
         "a mirror on a local folder, the publisher's content folder: the operator's own, only "
         "read"},
        {"platform/src/process_list.cpp",
         {"orvel::platform::running_executables"},
         "/proc, the system's list of processes, only read"},
        {"tools/publish.cpp",
         {"orvel_tools::publish::(anonymous namespace)::store",
          "orvel_tools::publish::(anonymous namespace)::chunk_build",
          "orvel_tools::publish::keygen"},
         kPublisher}}},
      {"write, read, list or remove a file by a path of its own",
       cpp_functions({"orvel_core::fsutil::write_atomic", "orvel_core::fsutil::read_file",
                      "orvel_core::fsutil::read_named_file", "orvel_core::fsutil::remove_file",
                      "orvel_core::fsutil::create_folders", "orvel_core::fsutil::rename_replace",
                      "orvel_core::fsutil::flush_folder", "orvel_core::fsutil::list_folder"},
                     "path const&"),
       {{"launcher/core/settings/src/main.cpp",
         {"orvel_launcher::main::config_text"},
         "a configuration file the user names on the command line"},
        {"launcher/core/settings/src/main.cpp",
         {"orvel_launcher::main::create_data_dir"},
         "the folders above the data folder, which it makes"},
        {"core/src/job.cpp",
         {"orvel_core::engine::run_job"},
         "makes the install folder itself and flushes the folder above it, the user's own"},
        {"launcher/core/commands/src/commands_environment.cpp",
         {"orvel_launcher::commands::list_drives"},
         "the mounted volumes, only listed"},
        {"launcher/core/game/src/launcher_play.cpp",
         {"orvel_launcher::launcher::Launcher::play_another"},
         "makes the game's own log folder, which the game writes: no folder of the launcher's"},
        {"launcher/core/settings/src/app_config.cpp",
         {"orvel_launcher::app_config::load"},
         "the packaged configuration beside the program, only read"},
        {"launcher/core/reports/src/report_system.cpp",
         {"orvel_launcher::report::(anonymous namespace)::os_release_text"},
         "the system's own description (/etc/os-release), only read"},
        {"launcher/core/desktop/src/autostart.cpp",
         {"orvel_launcher::autostart::FileAutostart::enable",
          "orvel_launcher::autostart::FileAutostart::disable"},
         "the desktop's autostart folder: a link there is the user's own dotfile set-up"},
        {"tools/publish.cpp",
         {"orvel_tools::publish::(anonymous namespace)::key_text",
          "orvel_tools::publish::(anonymous namespace)::store",
          "orvel_tools::publish::(anonymous namespace)::walk",
          "orvel_tools::publish::(anonymous namespace)::read_previous",
          "orvel_tools::publish::(anonymous namespace)::check_not_public_key",
          "orvel_tools::publish::build"},
         kPublisher}}},
  };
}

Reader reader() {
  return {ORVEL_NM, ORVEL_OBJDUMP, ORVEL_SOURCE_DIR};
}

// The objects of a list the build wrote, with what each needs.
std::vector<Object> read_objects(const fs::path& list) {
  auto objects = read_object_list(reader(), list);
  if (!objects) {
    ADD_FAILURE() << objects.error();
    return {};
  }
  if (const auto needs = read_needs(reader(), *objects); !needs) {
    ADD_FAILURE() << needs.error();
    return {};
  }
  return *objects;
}

// The findings, one a line.
std::string listed(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings)
    out += "\n  " + f.text();
  return out;
}

// What the one rule that covers `symbol` says it does; "N rules" when none or several do.
std::string rule_of(std::string_view symbol) {
  std::vector<std::string_view> covering;
  for (const Rule& rule : rules()) {
    if (rule.symbols.covers(symbol)) covering.push_back(rule.what);
  }
  return covering.size() == 1 ? std::string(covering.front())
                              : fmt::format("{} rules", covering.size());
}

TEST(ObjectCalls, TheRulesKnowEachSpellingOfAFileCall) {
  struct Row {
    std::string_view symbol;  // as an object of this machine spells it
    std::string_view rule;    // "0 rules": none
  };
  const Row rows[] = {
      {"open", "open or create a file"},
      {"open@GLIBC_2.2.5", "open or create a file"},
      {"__openat64_2", "open or create a file"},
      {"fopen", "open or create a file"},
      {"remove", "remove or rename a file or folder"},
      {"renameat2", "remove or rename a file or folder"},
      {"symlink", "make a folder, a link or a special file"},
      {"fchmod", "change a file's mode, owner, size, times or attributes"},
      {"fdopendir", "list a folder"},
      {"flock", "lock a file"},
      {"syscall", "make a raw system call"},
      // A function of our own named open is no C library call.
      {"_Z4openPKci", "0 rules"},
      {"_ZNSt10filesystem6removeERKNS_7__cxx114pathERSt10error_code",
       "change files through std::filesystem"},
      {"_ZNSt10filesystem10remove_allERKNS_7__cxx114pathE", "change files through std::filesystem"},
      {"_ZNSt10filesystem18create_directoriesERKNS_7__cxx114pathERSt10error_code",
       "change files through std::filesystem"},
      {"_ZNSt10filesystem9copy_fileERKNS_7__cxx114pathES3_NS_12copy_optionsE",
       "change files through std::filesystem"},
      {"_ZNSt10filesystem11permissionsERKNS_7__cxx114pathENS_5permsENS_12perm_optionsE",
       "change files through std::filesystem"},
      {"_ZNSt10filesystem15last_write_timeERKNS_7__cxx114pathENSt6chrono10time_pointINS_12__file_"
       "clockENS4_8durationIlSt5ratioILl1ELl1000000000EEEEEERSt10error_code",
       "set a file's time through std::filesystem"},
      {"_ZNSt10filesystem7__cxx1118directory_iteratorC1ERKNS0_4pathENS_17directory_"
       "optionsEPSt10error_code",
       "list a folder through std::filesystem"},
      {"_ZNSt10filesystem7__cxx1118directory_iterator9incrementERSt10error_code",
       "read on in a folder's listing through std::filesystem"},
      {"_ZNSt10filesystem7__cxx1128recursive_directory_iteratorppEv",
       "read on in a folder's listing through std::filesystem"},
      {"_ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode",
       "open a file through a C++ stream"},
      {"_ZNSt14basic_ifstreamIcSt11char_traitsIcEEC1EPKcSt13_Ios_Openmode",
       "open a file through a C++ stream"},
      {"_ZNSt14basic_ofstreamIcSt11char_traitsIcEEC1ERKNSt7__cxx1112basic_stringIcS1_SaIcEEESt13_"
       "Ios_Openmode",
       "open a file through a C++ stream"},
      {"_ZN5QFile4openE6QFlagsIN13QIODeviceBase12OpenModeFlagEE",
       "open, change or list files through Qt"},
      {"_ZN5QFileC1ERK7QString", "open, change or list files through Qt"},
      {"_ZN9QSaveFile6commitEv", "open, change or list files through Qt"},
      {"_ZN12QDirIteratorC1ERK7QString6QFlagsINS_12IteratorFlagEE",
       "open, change or list files through Qt"},
      {"_ZNK4QDir6mkpathERK7QString", "open, change or list files through Qt"},
      {"_ZN4QDir17removeRecursivelyEv", "open, change or list files through Qt"},
      {"_ZN12QLocalServer6listenERK7QString", "make or remove a local socket's file through Qt"},
      {"_ZN12QLocalServer12removeServerERK7QString",
       "make or remove a local socket's file through Qt"},
      {"_ZN12QLocalServer6listenEx", "0 rules"},
      {"dlsym", "look up a function or load a library at run time"},
      {"dlopen", "look up a function or load a library at run time"},
      {"_ZN8QLibrary4loadEv", "look up a function or load a library at run time"},
      {"system", "run a command through the shell"},
      {"popen", "run a command through the shell"},
      {"bind", "bind a socket, which makes a file where it is a local one"},
      {"chdir", "change the working or root folder"},
      {"fchdir", "change the working or root folder"},
      {"_ZN3fmt2v94fileC1ENS0_18basic_cstring_viewIcEEi", "open a file through fmt"},
      {"_ZN3fmt2v913buffered_fileC1ENS0_18basic_cstring_viewIcEES3_", "open a file through fmt"},
      {"_ZN3fmt2v94file5writeEPKvm", "0 rules"},
      {"_ZN6spdlog5sinks15basic_file_sinkISt5mutexEC1ERKNSt7__cxx1112basic_stringIcSt11char_"
       "traitsIcESaIcEEEbRKNS_19file_event_handlersE",
       "write, rotate or remove a log file through spdlog"},
      {"_ZN6spdlog7details11file_helper4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
       "b",
       "write, rotate or remove a log file through spdlog"},
      {"_ZN6spdlog5sinks9base_sinkISt5mutexE3logERKNS_7details7log_msgE", "0 rules"},
      {"_ZN9QSettingsC1EP7QObject", "keep settings in a file through Qt"},
      {"_ZNK6QImage4saveERK7QStringPKci",
       "read, write or redirect to a file by its name through Qt"},
      {"_ZN6QImage4loadERK7QStringPKc", "read, write or redirect to a file by its name through Qt"},
      {"_ZN5QIcon7addFileERK7QStringRK5QSizeNS_4ModeENS_5StateE",
       "read, write or redirect to a file by its name through Qt"},
      {"_ZN8QProcess21setStandardOutputFileERK7QString6QFlagsIN13QIODeviceBase12OpenModeFlagEE",
       "read, write or redirect to a file by its name through Qt"},
      // A device, pixels in memory, an icon made of them, a child's own program.
      {"_ZNK6QImage4saveEP9QIODevicePKci", "0 rules"},
      {"_ZN6QImageC1EiiNS_6FormatE", "0 rules"},
      {"_ZN5QIconC1Ev", "0 rules"},
      {"_ZN8QProcessC1EP7QObject", "0 rules"},
      // What reads, names or only stands by.
      {"read", "0 rules"},
      {"_ZNSt10filesystem15last_write_timeERKNS_7__cxx114pathERSt10error_code", "0 rules"},
      {"_ZNSt10filesystem7__cxx114path15remove_filenameEv", "0 rules"},
      {"_ZNKSt10filesystem7__cxx1118directory_iteratordeEv", "0 rules"},
      // The end of a listing, and a copy of one.
      {"_ZNSt10filesystem7__cxx1118directory_iteratorC2Ev", "0 rules"},
      {"_ZNSt10filesystem7__cxx1118directory_iteratorC1ERKS1_", "0 rules"},
      {"_ZNSt14basic_ifstreamIcSt11char_traitsIcEEC1Ev", "0 rules"},
      {"_ZNSt14basic_ifstreamIcSt11char_traitsIcEED1Ev", "0 rules"},
      {"_ZNK4QDir8filePathERK7QString", "0 rules"},
      {"_ZN9QFileInfoC1ERK7QString", "0 rules"},
      {"_ZN11QFileDialogC1EP7QWidgetRK7QStringS4_S4_", "0 rules"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(rule_of(row.symbol), row.rule) << row.symbol << " = " << demangle(row.symbol);
  }
}

TEST(ObjectCalls, TheCalleeOfADemangledNameDropsTemplatesAndInlineNamespaces) {
  struct Row {
    std::string_view demangled, name, params;
  };
  const Row rows[] = {
      {"std::filesystem::__cxx11::directory_iterator::increment(std::error_code&)",
       "std::filesystem::directory_iterator::increment", "(std::error_code&)"},
      {"std::basic_filebuf<char, std::char_traits<char> >::open(char const*, std::_Ios_Openmode)",
       "std::basic_filebuf::open", "(char const*, std::_Ios_Openmode)"},
      {"int orvel_probe::ipp::unlink<char>(char const*)", "orvel_probe::ipp::unlink",
       "(char const*)"},
      {"QFile::operator=(QFile&&)", "QFile::operator=", "(QFile&&)"},
      {"std::operator<<(std::ostream&, char const*)", "std::operator<<",
       "(std::ostream&, char const*)"},
      {"(anonymous namespace)::Probe::operator()() const",
       "(anonymous namespace)::Probe::operator()", "() const"},
      {"non-virtual thunk to QFile::~QFile()", "QFile::~QFile", "()"},
      // An ABI tag and fmt's version namespace are no part of the name a caller spells.
      {"orvel::Opener::open[abi:cxx11](std::basic_string_view<char, std::char_traits<char> >)",
       "orvel::Opener::open", "(std::basic_string_view<char, std::char_traits<char> >)"},
      {"fmt::v9::file::file(fmt::v9::basic_cstring_view<char>, int)", "fmt::file::file",
       "(fmt::v9::basic_cstring_view<char>, int)"},
      // A lambda, a local class and a clone are their enclosing function's.
      {"ns::f(int)::{lambda()#1}::operator()() const", "ns::f",
       "(int)::{lambda()#1}::operator()() const"},
      {"ns::f(int) [clone .constprop.0]", "ns::f", "(int) [clone .constprop.0]"},
  };
  for (const Row& row : rows) {
    const Callee callee = callee_of(row.demangled);
    EXPECT_EQ(callee.name, row.name) << row.demangled;
    EXPECT_EQ(callee.params, row.params) << row.demangled;
  }
}

// The lines of `file` (relative to the source root) whose comment says "planted: NAME".
std::set<std::string> planted_lines(std::string_view file, std::string_view name) {
  std::ifstream in(fs::path(ORVEL_SOURCE_DIR) / file);
  std::set<std::string> out;
  const std::string mark = fmt::format("planted: {}", name);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    const auto comment = std::min(line.find("//"), line.find("/*"));
    const auto at = line.find(mark, comment == std::string::npos ? line.size() : comment);
    const auto after = at + mark.size();
    if (at != std::string::npos && (after == line.size() || line[after] == ' ')) {
      out.insert(fmt::format("{}:{}", file, n));
    }
  }
  EXPECT_FALSE(out.empty()) << "no line of " << file << " is marked " << mark;
  return out;
}

constexpr std::string_view kProbe = "core/tests/objects/probe/";

TEST(ObjectCalls, TheProbeShowsEveryPlantedPlaceHoweverItIsSpelled) {
  struct Planted {
    std::string_view name;    // the mark "planted: NAME" on its lines
    std::string_view object;  // the object's source, in the probe
    std::string_view file;    // where its line is, in the probe
    std::string_view symbol;  // a C name, or a C++ one up to its "(" or "<"; empty: any
    std::vector<std::string_view> holders;  // one of them holds it (inlined, or not)
  };
  std::vector<Planted> planted = {
      {"macro", "door_probe.cpp", "door_probe.cpp", "open", {"open_through_macro("}},
      {"pointer", "door_probe.cpp", "door_probe.cpp", "openat", {"open_through_pointer("}},
      {"address", "door_probe.cpp", "door_probe.cpp", "openat", {"openat_address("}},
      {"syscall", "door_probe.cpp", "door_probe.cpp", "syscall", {"open_by_system_call("}},
      {"split", "door_probe.cpp", "door_probe.cpp", "open", {"open_split_over_lines("}},
      {"helper",
       "door_probe.cpp",
       "door_probe.cpp",
       "open",
       {"open_through_helper(", "open_in_helper("}},
      {"lambda", "door_probe.cpp", "door_probe.cpp", "open", {"open_in_lambda("}},
      {"function", "door_probe.cpp", "door_probe.cpp", "open", {"open_in_function("}},
      {"filesystem",
       "door_probe.cpp",
       "door_probe.cpp",
       "std::filesystem::remove(",
       {"remove_through_filesystem("}},
      {"listing",
       "door_probe.cpp",
       "door_probe.cpp",
       "std::filesystem::__cxx11::directory_iterator::directory_iterator(",
       {"list_through_filesystem("}},
      {"inl", "door_probe.cpp", "door_probe.inl", "creat", {"create_from_inl(", "inl::create("}},
      {"ipp", "door_probe.cpp", "door_probe.ipp", "unlink", {"unlink_from_ipp(", "ipp::unlink<"}},
      {"tpp",
       "door_probe.cpp",
       "door_probe.tpp",
       "fopen",
       {"open_stream_from_tpp(", "tpp::open_stream<"}},
      {"cxx", "door_probe_more.cxx", "door_probe_more.cxx", "rename", {"rename_from_cxx("}},
      {"dlsym", "door_probe.cpp", "door_probe.cpp", "dlsym", {"open_looked_up("}},
      {"dlopen", "door_probe.cpp", "door_probe.cpp", "dlopen", {"load_library("}},
      {"bind", "door_probe.cpp", "door_probe.cpp", "bind", {"bind_local_socket("}},
      {"system", "door_probe.cpp", "door_probe.cpp", "system", {"run_shell("}},
      {"popen", "door_probe.cpp", "door_probe.cpp", "popen", {"run_shell_piped("}},
      {"chdir", "door_probe.cpp", "door_probe.cpp", "chdir", {"change_folder("}},
      {"fmt",
       "door_probe_libraries.cpp",
       "door_probe_libraries.cpp",
       "fmt::",
       {"write_through_fmt("}},
      // A sink is named where it is made, and where it ends (its file's closing, its table of
      // virtual functions); the one the headers define whole, made by std::make_shared, as the
      // library's code that holds the open or the copy of it that the object carries.
      {"basic", "door_probe_libraries.cpp", "door_probe_libraries.cpp", "", {"log_to_basic_file("}},
      {"rotating",
       "door_probe_libraries.cpp",
       "door_probe_libraries.cpp",
       "",
       {"log_to_rotating_file("}},
      {"daily", "door_probe_libraries.cpp", "door_probe_libraries.cpp", "", {"log_to_daily_file("}},
  };
  if (ORVEL_PRODUCT_HAS_SHELL) {
    planted.insert(
        planted.end(),
        {
            {"settings",
             "door_probe_qt.cpp",
             "door_probe_qt.cpp",
             "QSettings::",
             {"keep_settings("}},
            {"image", "door_probe_qt.cpp", "door_probe_qt.cpp", "QImage::save(", {"save_image("}},
            {"image", "door_probe_qt.cpp", "door_probe_qt.cpp", "QImage::load(", {"load_image("}},
            {"icon",
             "door_probe_qt.cpp",
             "door_probe_qt.cpp",
             "QIcon::addFile(",
             {"icon_from_file("}},
            {"process",
             "door_probe_qt.cpp",
             "door_probe_qt.cpp",
             "QProcess::setStandardOutputFile(",
             {"log_child_to_file("}},
            {"library", "door_probe_qt.cpp", "door_probe_qt.cpp", "QLibrary::", {"load_plugin("}},
        });
  }
  std::vector<Object> objects = read_objects(ORVEL_PROBE_OBJECTS);
  ASSERT_EQ(objects.size(), ORVEL_PRODUCT_HAS_SHELL ? 4u : 3u);
  const auto verdict = check(reader(), rules(), kTheSeam, objects, false);
  ASSERT_TRUE(verdict) << verdict.error();
  SCOPED_TRACE("the check named:" + listed(verdict->findings));

  // With debug information each place is named by its line; without, by its function.
  const bool lines = objects.front().lines;
  std::vector<bool> matched(verdict->findings.size(), false);
  for (const Planted& p : planted) {
    const std::string object = fmt::format("{}{}", kProbe, p.object);
    const std::set<std::string> marked =
        lines ? planted_lines(fmt::format("{}{}", kProbe, p.file), p.name)
              : std::set<std::string>{};
    bool found = false;
    for (std::size_t i = 0; i < verdict->findings.size(); ++i) {
      const Finding& f = verdict->findings[i];
      const bool held = std::ranges::any_of(
          p.holders, [&](std::string_view h) { return f.use.holder.find(h) != std::string::npos; });
      const bool prefix = p.symbol.ends_with('(') || p.symbol.ends_with('<') ||
                          p.symbol.ends_with("::") || p.symbol.empty();
      const bool named = f.symbol == p.symbol || (prefix && f.symbol.starts_with(p.symbol));
      if (f.source != object || !named || !held) continue;
      // A function's cold part shows no line that can be trusted: it is named by its holder.
      const bool cold = f.use.line.empty() && f.use.holder.ends_with("[clone .cold]");
      if (lines && !cold && !marked.contains(f.use.line)) continue;
      matched[i] = true;
      found = true;
      if (p.symbol == "syscall") {
        EXPECT_EQ(f.use.first_argument, SYS_openat) << f.text();
      }
    }
    EXPECT_TRUE(found) << "the planted place \"" << p.name << "\" (" << p.symbol << " in " << p.file
                       << ") is not named" << (lines ? " at a line marked for it" : "");
  }
  // The table: openat's address in data, held by the variable, with no line of its own.
  const auto table = std::ranges::find_if(verdict->findings, [](const Finding& f) {
    return f.symbol == "openat" && f.use.holder == "orvel_probe::kOpeners";
  });
  ASSERT_NE(table, verdict->findings.end()) << "the table of openers is not named";
  matched[static_cast<std::size_t>(table - verdict->findings.begin())] = true;
  for (std::size_t i = 0; i < matched.size(); ++i) {
    EXPECT_TRUE(matched[i]) << "named, but planted nowhere: " << verdict->findings[i].text();
  }
}

TEST(ObjectCalls, AnAllowanceCoversOnlyTheFunctionsItNamesAndFailsOnceNoneNeedsIt) {
  const std::string cpp = "core/tests/objects/probe/door_probe.cpp";
  const std::string cxx = "core/tests/objects/probe/door_probe_more.cxx";
  // Each of the probe's opens but two, each in its own form: a function inlined into its caller
  // where the build optimises, a lambda, a lambda inside a library's template. And a function
  // that opens nothing.
  const std::vector<Rule> table = {
      {"open a file",
       c_functions({"open"}),
       {{cpp,
         {"orvel_probe::(anonymous namespace)::open_in_helper", "orvel_probe::open_in_lambda",
          "orvel_probe::open_in_function", "orvel_probe::change_folder"},
         "allowed"}}},
      {"rename a file",
       c_functions({"rename"}),
       {{cxx, {"orvel_probe::rename_from_cxx"}, "allowed, and used"}}},
      {"lock a file",
       c_functions({"flock"}),
       {{cpp, {"orvel_probe::open_through_macro"}, "allowed, and not used"},
        {"core/tests/objects/probe/gone.cpp", {"orvel_probe::gone"}, "allowed, and gone"},
        {cxx,
         {"orvel_probe::rename_from_cxx"},
         "allowed where the test hooks are built, and not used",
         Needed::WithTestHooks}}},
      {"make a raw system call",
       c_functions({"syscall"}),
       {},
       {{SYS_openat, "openat", "harmless in the one function", cpp,
         "orvel_probe::open_by_system_call"},
        {SYS_futex, "futex", "harmless anywhere, and not made"}}},
  };
  const std::vector<Object> objects = read_objects(ORVEL_PROBE_OBJECTS);
  ASSERT_FALSE(objects.empty());
  // Without debug information the helper inlined away stands for any function of its object.
  const bool lines = objects.front().lines;
  const std::vector<std::string> opens =
      lines ? std::vector<std::string>{cpp + ": open in orvel_probe::open_split_over_lines",
                                       cpp + ": open in orvel_probe::open_through_macro"}
            : std::vector<std::string>{};
  const std::string not_opening =
      cpp + ": orvel_probe::change_folder may open a file, and no longer does";
  const std::string lock_unused =
      cpp + ": orvel_probe::open_through_macro may lock a file, and no longer does";
  const std::string lock_gone =
      "core/tests/objects/probe/gone.cpp: orvel_probe::gone may lock a file, and its source is "
      "gone";
  const std::string futex_unused = fmt::format(
      "any object may make a raw system call with {} (futex), and none does", SYS_futex);
  const std::string openat_unused = fmt::format(
      "{}: orvel_probe::open_by_system_call may make a raw system call with {} (openat), and no "
      "longer does",
      cpp, SYS_openat);
  struct Case {
    std::string_view name;
    std::size_t rules;  // how many of the table, from its start
    std::vector<Exempt> exempt;
    bool hooks;
    std::vector<std::string> findings;  // "source: symbol in function"
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {"allowances",
       table.size(),
       {},
       false,
       opens,
       {not_opening, lock_gone, lock_unused, futex_unused}},
      {"with the test hooks",
       table.size(),
       {},
       true,
       opens,
       {cxx + ": orvel_probe::rename_from_cxx may lock a file, and no longer does", not_opening,
        lock_gone, lock_unused, futex_unused}},
      // Its allowances are not needed either.
      {"an exempt object",
       table.size(),
       {{cpp, "exempt"}},
       false,
       {},
       {cpp + ": orvel_probe::(anonymous namespace)::open_in_helper may open a file, and no "
              "longer does",
        cpp + ": orvel_probe::open_in_lambda may open a file, and no longer does",
        cpp + ": orvel_probe::open_in_function may open a file, and no longer does", not_opening,
        lock_gone, lock_unused, futex_unused, openat_unused}},
      {"an exempt object that calls none of the rules",
       1,
       {{cxx, "exempt"}},
       false,
       opens,
       {not_opening,
        fmt::format("{} is exempt from every rule, and makes no file call any more (or its "
                    "object was not read)",
                    cxx)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict =
        check(reader(), std::span(table).first(c.rules), c.exempt, objects, c.hooks);
    ASSERT_TRUE(verdict) << verdict.error();
    std::set<std::string> findings;
    for (const Finding& f : verdict->findings) {
      findings.insert(
          fmt::format("{}: {} in {}", f.source, f.symbol, callee_of(f.use.holder).name));
    }
    std::vector<std::string> stale = verdict->stale, expected = c.stale;
    std::ranges::sort(stale);
    std::ranges::sort(expected);
    EXPECT_EQ(findings, std::set<std::string>(c.findings.begin(), c.findings.end()));
    EXPECT_EQ(stale, expected);
  }
}

TEST(ObjectCalls, InlineAssemblyIsFoundInTheTextOutsideTheSeam) {
  // A small tree: the forms of inline assembly, and the words that only look like it.
  orvel_test::TempDir dir;
  const std::pair<std::string_view, std::string_view> files[] = {
      {"src/a.cpp",
       "// asm(\"syscall\") in a comment\n"
       "const char* kText = \"__asm__ volatile\";\n"
       "#include <asm/unistd.h>\n"
       "int asm_count = 0, my__asm = 1;\n"
       "long f() { long r; asm volatile(\"nop\" : \"=r\"(r)); return r; }\n"},
      {"src/b.h", "#define RAW() __asm__ __volatile__(\"\" ::: \"memory\")\n"},
      {"src/c.c", "void g(void) {\n  __asm (\"nop\");\n}\n"},
      {"src/d.S", ".text\nsyscall\n"},
      {"src/seam.cpp", "void h() { asm(\"nop\"); }\n"},
      // Not sources of the product.
      {"src/tests/t.cpp", "void t() { asm(\"nop\"); }\n"},
      {"bench/b.cpp", "void b() { asm(\"nop\"); }\n"},
      {"ui/node_modules/m/m.c", "void m(void) { asm(\"nop\"); }\n"},
      {"build/dev/CMakeCache.txt", ""},
      {"build/dev/gen.cpp", "void gen() { asm(\"nop\"); }\n"},
      {"src/notes.txt", "asm(\"nop\")\n"},
  };
  for (const auto& [name, text] : files)
    orvel_test::write_file(dir / name, text);
  const auto sources = compiled_sources(dir.path());
  ASSERT_TRUE(sources) << sources.error();
  EXPECT_EQ(*sources,
            (std::vector<fs::path>{"src/a.cpp", "src/b.h", "src/c.c", "src/d.S", "src/seam.cpp"}));
  const Exempt seam[] = {{"src/seam.cpp", "the seam"}};
  const auto found = inline_assembly(dir.path(), *sources, seam);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> places;
  for (const Place& p : *found)
    places.push_back(p.where);
  EXPECT_EQ(places, (std::vector<std::string>{"src/a.cpp:5", "src/b.h:1", "src/c.c:2", "src/d.S"}));
}

TEST(ObjectCalls, TheTextScanFindsThePlantedAssemblyAndNoneInTheProduct) {
  std::vector<fs::path> probe;
  for (const auto& entry : fs::directory_iterator(fs::path(ORVEL_SOURCE_DIR) / kProbe))
    probe.push_back(entry.path().lexically_relative(ORVEL_SOURCE_DIR));
  const auto planted = inline_assembly(ORVEL_SOURCE_DIR, probe, {});
  ASSERT_TRUE(planted) << planted.error();
  std::set<std::string> named, marked;
  for (const Place& p : *planted)
    named.insert(p.where);
  for (const auto& [file, mark] :
       {std::pair{"door_probe.cpp", "asm"}, std::pair{"door_probe_more.cxx", "__asm__"}}) {
    marked.merge(planted_lines(fmt::format("{}{}", kProbe, file), mark));
  }
  EXPECT_EQ(named, marked);

  const auto sources = compiled_sources(ORVEL_SOURCE_DIR);
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_GT(sources->size(), 200u) << "the sources were not found under " << ORVEL_SOURCE_DIR;
  const auto product = inline_assembly(ORVEL_SOURCE_DIR, *sources, kTheSeam);
  ASSERT_TRUE(product) << product.error();
  std::string message;
  for (const Place& p : *product)
    message += "\n  " + p.text();
  EXPECT_TRUE(product->empty())
      << "inline assembly shows no symbol to the object check, so a system call in it could go "
         "around the file seam unseen; only the seam may hold it:"
      << message;
}

TEST(ObjectCalls, EveryFileCallOfTheProductGoesThroughTheSeamOrIsAllowedWithItsReason) {
  std::vector<Object> objects = read_objects(ORVEL_PRODUCT_OBJECTS);
  // Each part of the product is among them.
  std::vector<std::string_view> parts = {"platform/src/file_ops.cpp",
                                         "core/src/fsutil.cpp",
                                         "launcher/core/game/src/launcher.cpp",
                                         "launcher/pages/src/serve.cpp",
                                         "launcher/pages/tools/pages_server.cpp",
                                         "tools/publish.cpp",
                                         "tools/orvel_publish.cpp",
                                         "tools/orvel_install.cpp"};
  if (ORVEL_PRODUCT_HAS_SHELL) {
    parts.insert(parts.end(), {"launcher/app/src/shell.cpp", "launcher/app/src/main.cpp",
                               "launcher/app/demo/demo_game.c"});
  }
  for (const std::string_view part : parts) {
    EXPECT_TRUE(std::ranges::find(objects, part, &Object::source) != objects.end())
        << part << " is not among the product's objects";
  }
  ASSERT_GT(objects.size(), 100u);
  const auto verdict = check(reader(), rules(), kTheSeam, objects, ORVEL_PRODUCT_TEST_HOOKS);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_TRUE(verdict->findings.empty())
      << "these functions call the file system around the file seam "
         "(orvel/platform/file_ops.h); call it through the seam, or allow the function in its "
         "rule in this test with the reason:"
      << listed(verdict->findings);
  for (const std::string& stale : verdict->stale) {
    ADD_FAILURE() << "an allowance no longer needed; remove it from this test: " << stale;
  }
}

}  // namespace
}  // namespace orvel_test::objects
