// Test fixtures of the self-update: programs run from tests (openssl, minisign, the release
// script, cmake), a certificate authority and a loopback HTTPS server that trusts it, minisign
// keys, compressed tar archives built entry by entry, and application folders to replace.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "orvel_launcher/self_update/updater.h"
#include "signing_fixture.h"
#include "temp_dir.h"
#include "test_http_server.h"

namespace orvel_test {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a full path) to its end with its output in files under `dir`.
inline Ran run(std::vector<std::string> argv, const fs::path& dir,
               std::vector<std::string> env = {}) {
  const fs::path out = dir / ".run";
  fs::create_directories(out);
  ChildProcess child(std::move(argv), std::move(env), out);
  const int status = child.wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), read_file(out / "stdout"),
          read_file(out / "stderr")};
}

using orvel_core::signing::testing::base64;

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// A minisign key pair made by Debian's minisign, without a password.
struct MinisignKey {
  fs::path dir;
  fs::path public_file = dir / "minisign.pub";
  fs::path secret_file = dir / "minisign.key";

  explicit MinisignKey(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    const auto r = run(
        {"/usr/bin/minisign", "-G", "-W", "-p", public_file.string(), "-s", secret_file.string()},
        dir);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // The public-key file as the configuration carries it: base64 of its text.
  std::string pubkey() const { return base64(read_file(public_file)); }

  // The signature file's text for `file`, prehashed unless `legacy`.
  std::string sign(const fs::path& file, const std::string& trusted_comment = "release",
                   bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{
        "/usr/bin/minisign", "-S", "-s",           secret_file.string(), "-m", file.string(), "-x",
        sig.string(),        "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    const auto r = run(argv, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(sig);
  }
};

// A test certificate authority and a certificate for 127.0.0.1 that it signed, made with openssl.
struct TestCa {
  fs::path dir;
  fs::path ca = dir / "ca.pem";
  fs::path cert = dir / "server.pem";
  fs::path key = dir / "server.key";

  explicit TestCa(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    const std::string openssl = "/usr/bin/openssl";
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes"};
    auto step = [&](std::vector<std::string> argv) {
      const auto r = run(std::move(argv), dir);
      ASSERT_EQ(r.status, 0) << r.err;
    };
    std::vector<std::string> make_ca{openssl, "req", "-x509"};
    make_ca.insert(make_ca.end(), ec.begin(), ec.end());
    make_ca.insert(make_ca.end(),
                   {"-keyout", (dir / "ca.key").string(), "-out", ca.string(), "-days", "3",
                    "-subj", "/CN=Orvel test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    step(make_ca);
    std::vector<std::string> request{openssl, "req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(), {"-keyout", key.string(), "-out", (dir / "server.csr").string(),
                                   "-subj", "/CN=127.0.0.1"});
    step(request);
    write_file(dir / "ext.cnf",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    step({openssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", ca.string(),
          "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-out", cert.string(), "-days",
          "3", "-extfile", (dir / "ext.cnf").string()});
  }

  std::unique_ptr<ScriptedServer> server() const {
    return std::make_unique<ScriptedServer>(cert.string(), key.string());
  }
};

// A gzip-compressed pax archive built entry by entry, hostile entries included.
class TarBuilder {
 public:
  TarBuilder& file(std::string path, std::string content, mode_t perm = 0644) {
    entries_.push_back({std::move(path), AE_IFREG, perm, std::move(content), {}, false});
    return *this;
  }
  TarBuilder& folder(std::string path, mode_t perm = 0755) {
    entries_.push_back({std::move(path), AE_IFDIR, perm, {}, {}, false});
    return *this;
  }
  TarBuilder& symlink(std::string path, std::string target) {
    entries_.push_back({std::move(path), AE_IFLNK, 0777, {}, std::move(target), false});
    return *this;
  }
  TarBuilder& hardlink(std::string path, std::string target) {
    entries_.push_back({std::move(path), AE_IFREG, 0644, {}, std::move(target), true});
    return *this;
  }
  // A device or FIFO (`type` is AE_IFCHR, AE_IFBLK or AE_IFIFO).
  TarBuilder& special(std::string path, mode_t type) {
    entries_.push_back({std::move(path), type, 0644, {}, {}, false});
    return *this;
  }
  // Every file, folder and link below `root`, named "./<relative path>".
  TarBuilder& tree(const fs::path& root) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
      paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      const std::string rel = "./" + p.lexically_relative(root).string();
      struct stat st;
      ::lstat(p.c_str(), &st);
      if (S_ISLNK(st.st_mode)) {
        symlink(rel, fs::read_symlink(p).string());
      } else if (S_ISDIR(st.st_mode)) {
        folder(rel, st.st_mode & 07777);
      } else {
        file(rel, read_file(p), st.st_mode & 07777);
      }
    }
    return *this;
  }

  std::vector<std::uint8_t> gzip() const {
    std::vector<std::uint8_t> out;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_set_bytes_in_last_block(a, 1);  // no zero padding after the stream
    archive_write_open(a, &out, nullptr, &TarBuilder::append, nullptr);
    for (const auto& e : entries_) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.path.c_str());
      archive_entry_set_perm(entry, e.perm);
      if (e.hard) {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        archive_entry_set_size(entry, 0);
      } else {
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.target.c_str());
      }
      EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
      if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
  }

 private:
  struct Entry {
    std::string path;
    mode_t type;
    mode_t perm;
    std::string content;
    std::string target;
    bool hard;
  };

  static la_ssize_t append(archive*, void* out, const void* data, size_t n) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(out);
    const auto* b = static_cast<const std::uint8_t*>(data);
    v->insert(v->end(), b, b + n);
    return static_cast<la_ssize_t>(n);
  }

  std::vector<Entry> entries_;
};

// Everything below `root`: relative path → kind, permission bits and content (or link target).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    const std::string rel = e.path().lexically_relative(root).string();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link -> " + fs::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = std::string("folder ") + mode;
    } else {
      out[rel] = std::string("file ") + mode + " " + read_file(e.path());
    }
  }
  return out;
}

// An installed launcher folder: its executable, its packaged configuration and a small library
// folder with a link, as `version` would ship them.
inline void make_app_folder(const fs::path& folder, const std::string& version,
                            const std::string& plugins = "null") {
  write_file(folder / "OrvelLauncher", "#!/bin/sh\necho launcher " + version + "\n");
  fs::permissions(folder / "OrvelLauncher", fs::perms(0755));
  write_file(folder / "app.json",
             "{\"productName\": \"Orvel Launcher\", \"executableName\": \"OrvelLauncher\", "
             "\"packageName\": \"orvel-launcher\", \"version\": \"" +
                 version +
                 "\", \"identifier\": \"com.orvelgamestudio.orvel-launcher\", \"installed\": "
                 "true, \"plugins\": " +
                 plugins + "}");
  write_file(folder / "lib/libpieces.so.1", "pieces of " + version);
  fs::create_symlink("libpieces.so.1", folder / "lib/libpieces.so");
}

// Where a test server serves the launcher's feed and update file for this platform.
inline const std::string kUpdateFeedPath = "/orvel-launcher/updates/live/" +
                                           std::string(orvel_launcher::updater::current_target()) +
                                           "/latest.json";
inline const std::string kUpdateFilePath = "/orvel-launcher/updates/live/" +
                                           std::string(orvel_launcher::updater::current_target()) +
                                           "/OrvelLauncher.tar.gz";

// A feed document offering `version` for this platform.
inline std::string update_feed_json(const std::string& version, const std::string& url,
                                    const std::string& signature,
                                    const std::string& notes = "Fixes") {
  return R"({"version": ")" + version + R"(", "notes": ")" + notes +
         R"(", "pub_date": "2026-03-01T09:05:07Z", "platforms": {")" +
         std::string(orvel_launcher::updater::current_target()) + R"(": {"url": ")" + url +
         R"(", "signature": ")" + signature + R"("}}})";
}

// The plug-in settings of a launcher whose feed is on `bases` (in order).
inline std::string feed_plugins(const std::vector<std::string>& bases, const std::string& pubkey,
                                const std::string& ca_bundle) {
  std::string endpoints;
  for (const auto& base : bases) {
    if (!endpoints.empty()) endpoints += ", ";
    endpoints += "\"" + base + "/orvel-launcher/updates/{{target}}/latest.json\"";
  }
  return R"({"updater": {"endpoints": [)" + endpoints + R"(], "pubkey": ")" + pubkey +
         R"(", "caBundle": ")" + ca_bundle + R"("}})";
}

// A launcher 1.0.0 installed in `app` with its feed on `server` (trusting `ca` and `key`), and
// launcher 1.0.1 in `v2`, archived (with the entries of `archive` first) into `file`, signed by
// `signer` and published on the server.
struct PublishedUpdate {
  fs::path app;
  fs::path v2;
  fs::path file;
  std::string feed;
};

inline PublishedUpdate publish_update(ScriptedServer& server, const fs::path& dir, const TestCa& ca,
                                      const MinisignKey& key, const MinisignKey& signer,
                                      TarBuilder archive = {},
                                      const std::string& extra_resource = {}) {
  PublishedUpdate p{dir / "install/orvel-launcher", dir / "v2", dir / "OrvelLauncher.tar.gz", {}};
  const std::string settings = feed_plugins({server.base()}, key.pubkey(), ca.ca.string());
  make_app_folder(p.app, "1.0.0", settings);
  write_file(dir / "install/neighbour.txt", "not the launcher's");
  make_app_folder(p.v2, "1.0.1", settings);
  if (!extra_resource.empty()) write_file(p.v2 / "resources/big.bin", extra_resource);
  const auto bytes = archive.tree(p.v2).gzip();
  write_file(p.file, std::string(bytes.begin(), bytes.end()));
  p.feed = update_feed_json("1.0.1", server.base() + kUpdateFilePath, base64(signer.sign(p.file)));
  server.script(kUpdateFeedPath, {Reply::ok(p.feed)});
  server.script(kUpdateFilePath, {Reply::ok(std::string(bytes.begin(), bytes.end()))});
  return p;
}

}  // namespace orvel_test
