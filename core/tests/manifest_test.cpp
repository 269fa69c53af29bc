/*
 * Builds manifests as JSON values, compresses them with zstd and checks what Manifest::decode and
 * find_file make of them. The decoding tests mostly start from one valid manifest whose sizes add
 * up, change it, turn it into text and compress it, so that a failure comes from the change alone.
 * The two table-driven tests build a fresh manifest for each row and compare error texts, which
 * makes the wording of those errors part of what is tested. Only the find_file test fills a
 * Manifest directly, without decoding.
 */
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "orvel/json.h"
#include "orvel/model.h"

namespace orvel_core::model {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::vector<std::uint8_t> zstd(std::string_view text) {
  // ZSTD_compressBound gives the worst case for this input size, so the compression cannot run out
  // of room; the buffer is cut to the bytes really written afterwards.
  std::vector<std::uint8_t> out(ZSTD_compressBound(text.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// `count` zero bytes compressed as one stream, without ever holding them in memory.
std::vector<std::uint8_t> zstd_of_zeros(std::size_t count) {
  // The same 1 MiB block of zeros is fed again and again, so memory use does not grow with
  // `count`. For 268435457 bytes that is 256 full pieces and a last piece of one byte.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const std::vector<char> zeros(1 << 20, 0);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(ZSTD_CStreamOutSize());
  std::size_t left = count;
  for (;;) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    // The piece that brings `left` to 0 also ends the frame, even when it is a full block. A count
    // of 0 still makes one pass, with an empty piece, and gives a complete empty frame.
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{zeros.data(), piece, 0};
    std::size_t remaining = 0;
    // The two modes finish differently. While ending the frame, zstd returns how many bytes it
    // still has to flush, so the loop runs until that is 0. While continuing, the return value is
    // only a hint, so the loop runs until the piece is consumed.
    do {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      remaining = ZSTD_compressStream2(cctx, &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(remaining));
      out.insert(out.end(), buf.data(), buf.data() + o.pos);
    } while (mode == ZSTD_e_end ? remaining != 0 : in.pos < in.size);
    if (left == 0) break;
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// One repeated hex digit makes a full-length hash text that is easy to tell apart: 'a' to 'c' name
// the chunks, and 'f' is the hash of each file.
std::string hex(char c) {
  return std::string(64, c);
}

Value chunk(char id, std::uint32_t size, std::uint32_t stored = 100) {
  return Object{{"id", hex(id)}, {"size", size}, {"stored", stored}};
}

// The optional `x` flag is left out on purpose, so that decoding has to supply its default.
Value file(std::string path, std::uint64_t size, Array chunk_indices) {
  return Object{{"path", std::move(path)},
                {"size", size},
                {"hash", hex('f')},
                {"chunks", std::move(chunk_indices)}};
}

// A small valid manifest: two files over three chunks.
Object valid_manifest() {
  // The numbers depend on each other: file 0 uses chunks 0 and 1 (1000 + 500 = 1500), file 1 uses
  // chunks 1 and 2 (500 + 500 = 1000), and totalSize is 1500 + 1000 = 2500. Chunk 1 is shared, and
  // counts once for each file. Changing one size here means changing the others, and the rows
  // below that repeat them.
  return Object{
      {"schema", 1},
      {"gameId", "dayhaven"},
      {"buildId", "B-1.0_rc"},
      {"version", "1.0"},
      {"platform", "macos"},
      {"createdAt", "2026-03-01T09:05:07Z"},
      {"launch", Object{{"exe", "Game.app/Contents/MacOS/Game"}, {"args", Array{"-fast"}}}},
      {"chunking", Object{{"algo", "fastcdc2020"}, {"min", 64}, {"avg", 256}, {"max", 1024}}},
      {"totalSize", 2500},
      {"files", Array{file("Game.app/Contents/MacOS/Game", 1500, Array{0, 1}),
                      file("data/a.pak", 1000, Array{1, 2})}},
      {"chunks", Array{chunk('a', 1000), chunk('b', 500), chunk('c', 500)}},
  };
}

// Returns a reference into `o`, so edits through it change the document itself. The key must exist
// and hold an object, since neither lookup is checked; list() asks the same for arrays.
Object& at(Object& o, std::string_view key) {
  return *o.find(key)->second.get<Object>();
}
Array& list(Object& o, std::string_view key) {
  return *o.find(key)->second.get<Array>();
}

// The message of decoding `text` compressed, or "<ok>".
std::string decode_error(std::string_view text) {
  // This overload takes raw text for input that an Object cannot express, such as trailing
  // characters or a key written twice.
  const auto m = Manifest::decode(zstd(text));
  return m ? "<ok>" : m.error().message();
}
std::string decode_error(const Object& doc) {
  return decode_error(json::to_text(doc));
}

TEST(Manifest, DecodesCompressedObjectFormWithDefaults) {
  // The pretty style puts line breaks and indentation into the text, so this also covers
  // whitespace between tokens.
  const auto m = Manifest::decode(zstd(json::to_text(valid_manifest(), json::Style::Pretty)));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->schema, 1u);
  EXPECT_EQ(m->game_id, "dayhaven");
  EXPECT_EQ(m->build_id, "B-1.0_rc");
  EXPECT_EQ(m->created_at, "2026-03-01T09:05:07Z");
  EXPECT_EQ(m->launch.args, std::vector<std::string>{"-fast"});
  EXPECT_EQ(m->chunking.max, 1024u);
  EXPECT_EQ(m->total_size, 2500u);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[1].chunks, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(m->files[0].x);
  EXPECT_EQ(m->files[0].hash.to_string(), hex('f'));
  EXPECT_TRUE(m->dirs.empty());
  ASSERT_EQ(m->chunks.size(), 3u);
  EXPECT_EQ(m->chunks[2].id.to_string(), hex('c'));
  EXPECT_EQ(m->chunks[2].stored, 100u);
}

TEST(Manifest, ArrayFormReadsFieldsInDeclarationOrder) {
  Object doc = valid_manifest();
  // Returns a copy of the value, so `form` owns its elements and `doc` stays whole.
  const auto field = [&](std::string_view k) { return doc.find(k)->second; };
  // Position alone gives each element its meaning here, so the order must match the decoder's. The
  // forms may be mixed: the first file is an array with `x` as its fifth element, the second stays
  // an object. The launch array stops after the exe, which leaves args at its empty default.
  Array form{field("schema"),
             field("gameId"),
             field("buildId"),
             field("version"),
             field("platform"),
             field("createdAt"),
             Array{"Game.app/Contents/MacOS/Game"},
             Array{"fastcdc2020", 64, 256, 1024},
             field("totalSize"),
             Array{Array{"Game.app/Contents/MacOS/Game", 1500, hex('f'), Array{0, 1}, true},
                   field("files").get<Array>()->at(1)},
             Array{"data"},
             field("chunks")};
  const auto m = Manifest::decode(zstd(json::to_text(form)));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_TRUE(m->files[0].x);
  EXPECT_TRUE(m->launch.args.empty());
  EXPECT_EQ(m->dirs, std::vector<std::string>{"data"});

  form.pop_back();  // chunks: the eleventh element is read as dirs
  // The text is a single line and the missing twelfth element is noticed at the closing bracket,
  // its last character, so the expected column equals the length of the text.
  const std::string text = json::to_text(form);
  EXPECT_EQ(decode_error(text),
            "invalid data: JSON: invalid length 11, expected struct Manifest with 12 elements at "
            "line 1 column " +
                std::to_string(text.size()));
}

TEST(Manifest, ReaderFailuresBecomeInvalidJsonErrors) {
  struct Row {
    std::function<void(Object&)> change;
    std::string_view message;
  };
  // Each row breaks the shape or type of one value, not a rule about its content. Null is not the
  // same as absent: a manifest without `dirs` decodes to an empty list, while `dirs` set to null
  // is refused.
  const Row rows[] = {
      {[](Object& d) { d.erase("chunks"); }, "missing field `chunks`"},
      {[](Object& d) { at(d, "launch").erase("exe"); }, "missing field `exe`"},
      {[](Object& d) { d["schema"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {[](Object& d) { d["totalSize"] = 1.5; }, "invalid type: floating point `1.5`, expected u64"},
      {[](Object& d) { d["dirs"] = nullptr; }, "invalid type: null, expected a sequence"},
      {[](Object& d) { d["launch"] = "Game"; },
       "invalid type: string \"Game\", expected struct Launch"},
      {[](Object& d) { (*list(d, "chunks")[0].get<Object>())["id"] = "xyz"; },
       "invalid data: bad hash 'xyz'"},
      {[](Object& d) { (*list(d, "files")[0].get<Object>())["x"] = 1; },
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& row : rows) {
    Object doc = valid_manifest();
    row.change(doc);
    const std::string message = decode_error(doc);
    // Only the text up to the column number is compared, because the column depends on where the
    // changed value lands in the serialized document.
    EXPECT_TRUE(message.starts_with("invalid data: JSON: " + std::string(row.message) +
                                    " at line 1 column "))
        << message;
  }
  // The empty text is still compressed into a valid frame, so decompression succeeds and it is the
  // JSON reader that reports the missing value.
  EXPECT_EQ(decode_error(""), "invalid data: JSON: EOF while parsing a value at line 1 column 0");
  const std::string text = json::to_text(valid_manifest());
  EXPECT_EQ(decode_error(text + "\n x"),
            "invalid data: JSON: trailing characters at line 2 column 2");
}

TEST(Manifest, UnknownKeysAreIgnoredAndDuplicateKeysRefused) {
  Object doc = valid_manifest();
  // An unknown key is planted at each level (manifest, launch, file and chunk), and the first
  // holds nested values that have to be skipped whole.
  doc["comment"] = Object{{"nested", Array{1, "two", nullptr}}};
  at(doc, "launch")["comment"] = true;
  (*list(doc, "files")[0].get<Object>())["comment"] = 1;
  (*list(doc, "chunks")[0].get<Object>())["comment"] = "c";
  EXPECT_EQ(decode_error(doc), "<ok>");

  const std::string text = json::to_text(valid_manifest());
  // Assigning to an existing key of an Object replaces its value, so the duplicate is spliced in
  // as text: substr(1) drops the opening brace, which the new start supplies again.
  const std::string twice = "{\"gameId\":\"other\"," + text.substr(1);
  // The planted key starts at index 1, so searching from 2 finds the second one. The quoted key is
  // 8 characters long: found at index p, its closing quote is at p + 7, which is column p + 8
  // counted from 1.
  const std::size_t second_key_end = twice.find("\"gameId\"", 2) + 8;
  EXPECT_EQ(decode_error(twice), "invalid data: JSON: duplicate field `gameId` at line 1 column " +
                                     std::to_string(second_key_end));
}

TEST(Manifest, RulesAreCheckedInOrderWithTheirTexts) {
  // The message is an owning string here, because several rows compose theirs at run time.
  struct Row {
    std::function<void(Object&)> change;
    std::string message;  // without "invalid data: "; empty: valid
  };
  const auto set_chunking = [](std::string algo, int min, int avg, int max) {
    // Captured by value, since the returned function is called from the row loop, long after these
    // parameters are gone.
    return [=](Object& d) {
      d["chunking"] = Object{{"algo", algo}, {"min", min}, {"avg", avg}, {"max", max}};
    };
  };
  // Doubled braces print as single ones in fmt. The algo goes into the expected text unescaped, so
  // the row whose name contains a quote spells out its message by hand.
  const auto bad_chunking = [&](std::string algo, int min, int avg, int max) {
    return Row{set_chunking(algo, min, avg, max),
               fmt::format("unsupported chunking settings Chunking {{ algo: \"{}\", min: {}, avg: "
                           "{}, max: {} }}",
                           algo, min, avg, max)};
  };
  const auto chunk0 = [](std::uint32_t size, std::uint32_t stored) {
    return [=](Object& d) {
      auto& chunks = list(d, "chunks");
      chunks[0] = chunk('a', size, stored);
    };
  };
  const auto file0 = [](Value f) { return [f](Object& d) { list(d, "files")[0] = f; }; };
  // Where a row breaks several rules, the expected text shows which check comes first. A first
  // chunk of size 0 also spoils the sum of file 0, yet the chunk is reported; a file size of 1501
  // also contradicts totalSize, yet the chunk sum is reported.
  const Row rows[] = {
      {[](Object& d) { d["schema"] = 2; },
       "manifest schema 2 is not supported (this launcher understands 1); update the launcher"},
      // The schema is checked before anything else.
      {[](Object& d) {
         d["schema"] = 2;
         d["gameId"] = "Bad Id";
       },
       "manifest schema 2 is not supported (this launcher understands 1); update the launcher"},
      {[](Object& d) { d["gameId"] = "Day"; },
       "game id 'Day' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
      {[](Object& d) { d["buildId"] = "b 1"; },
       "build id 'b 1' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'"},
      {set_chunking("fastcdc2020", 64, 256, 1024), ""},
      {set_chunking("fastcdc2020", 1048576, 4194304, 16777216), ""},
      bad_chunking("fastcdc2020", 63, 256, 1024),
      bad_chunking("fastcdc2020", 64, 4194305, 16777216),
      bad_chunking("fastcdc2020", 64, 256, 16777217),
      bad_chunking("fastcdc2020", 512, 256, 1024),
      bad_chunking("FASTCDC2020", 64, 256, 1024),
      {set_chunking("a\"b", 1, 2, 3),
       "unsupported chunking settings Chunking { algo: \"a\\\"b\", min: 1, avg: 2, max: 3 }"},
      {chunk0(0, 1), "chunk " + std::string(64, 'a') + " has an invalid size"},
      {chunk0(1025, 1), "chunk " + std::string(64, 'a') + " has an invalid size"},
      {chunk0(1000, 0), "chunk " + std::string(64, 'a') + " has an invalid size"},
      {[](Object& d) {
         // A chunk of exactly the maximum size, 1024, is accepted, and so is an id in capitals.
         // The other numbers follow: 1024 + 500 = 1524 for the file, and 1524 + 1000 = 2524 in
         // total.
         list(d, "chunks")[0] = chunk('A', 1024);
         (*list(d, "files")[0].get<Object>())["size"] = 1524;
         d["totalSize"] = 2524;
       },
       ""},
      {file0(file("../x", 1500, Array{0, 1})), "unsafe path '../x': empty, '.' or '..' component"},
      {[](Object& d) {
         // The paths differ only in letter case, and the later one is named. The launch exe is no
         // longer among the files either, but the duplicate is reported first.
         list(d, "files")[0] = file("a/B.txt", 1500, Array{0, 1});
         list(d, "files")[1] = file("A/b.txt", 1000, Array{1, 2});
       },
       "duplicate path 'A/b.txt'"},
      {[](Object& d) {
         // The same clash outside ASCII: the case comparison has to work on the decoded letters,
         // as the UTF-8 bytes differ.
         list(d, "files")[0] = file("\xC3\x84.txt", 1500, Array{0, 1});  // Ä.txt
         list(d, "files")[1] = file("\xC3\xA4.txt", 1000, Array{1, 2});  // ä.txt
       },
       "duplicate path '\xC3\xA4.txt'"},
      // An unsafe duplicate reports the unsafe path.
      {[](Object& d) {
         list(d, "files")[0] = file("a/..", 1500, Array{0, 1});
         list(d, "files")[1] = file("a/..", 1000, Array{1, 2});
       },
       "unsafe path 'a/..': empty, '.' or '..' component"},
      {file0(file("Game.app/Contents/MacOS/Game", 1500, Array{0, 3})),
       "'Game.app/Contents/MacOS/Game' references a missing chunk"},
      {file0(file("Game.app/Contents/MacOS/Game", 1501, Array{0, 1})),
       "'Game.app/Contents/MacOS/Game' chunk sizes do not add up to the file size"},
      // A chunk named twice counts twice.
      {[](Object& d) {
         // Chunk 2 is 500 bytes, so naming it twice gives 500 + 500 = 1000, the size of the file.
         list(d, "files")[1] = file("data/a.pak", 1000, Array{2, 2});
       },
       ""},
      {[](Object& d) { d["totalSize"] = 2499; }, "totalSize does not match the files"},
      {[](Object& d) {
         // Without files the sum is 0, so totalSize has to be 0 as well. The three chunks stay in
         // the list, and chunks that no file refers to are no error.
         list(d, "files").clear();
         d["launch"] = Object{{"exe", ""}};
         d["totalSize"] = 0;
       },
       ""},
      {[](Object& d) {
         // The trailing slash leaves an empty last component, which is refused. The repeated
         // "data" before it is not reported.
         d["dirs"] = Array{"data", "data", "x/"};
       },
       "unsafe path 'x/': empty, '.' or '..' component"},
      // No path is both a file and a folder, whatever its letter case.
      {[](Object& d) {
         list(d, "files")[1] = file("game.APP/contents/macos/game/x.pak", 1000, Array{1, 2});
       },
       "'Game.app/Contents/MacOS/Game' is both a file and a folder"},
      {[](Object& d) {
         d["dirs"] = Array{"data", "DATA/A.pak"};
       },
       "'data/a.pak' is both a file and a folder"},
      {[](Object& d) { d["dirs"] = Array{"data/a.pak/saves"}; },
       "'data/a.pak' is both a file and a folder"},
      {[](Object& d) {
         // Folders are compared by whole components: "data/a" is only the beginning of the text
         // "data/a.pak", and "Game.app/Contents" really is a folder above a file.
         d["dirs"] = Array{"data/a", "Game.app/Contents"};
       },
       ""},
      {[](Object& d) { at(d, "launch")["exe"] = "GAME.APP/contents/macos/game"; }, ""},
      {[](Object& d) { at(d, "launch")["exe"] = "Game.app/Game"; },
       "launch exe 'Game.app/Game' is not part of the build"},
  };
  for (const auto& row : rows) {
    Object doc = valid_manifest();
    row.change(doc);
    const auto m = Manifest::decode(zstd(json::to_text(doc)));
    if (row.message.empty()) {
      EXPECT_TRUE(m) << m.error().message();
    } else {
      // ASSERT stops the test here, because the lines below read an error that a successful result
      // does not have.
      ASSERT_FALSE(m) << row.message;
      EXPECT_EQ(m.error().kind(), error::Kind::Invalid);
      EXPECT_EQ(m.error().message(), "invalid data: " + row.message);
    }
  }
}

TEST(Manifest, CompressionFailuresPassThroughUnchanged) {
  // These bytes are no zstd frame, so the error has the kind Integrity, unlike the Invalid of a
  // manifest that decompresses but breaks a rule.
  const auto damaged = Manifest::decode(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'z'});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), error::Kind::Integrity);

  // One byte over the 256 MiB cap is refused before any JSON is read.
  const auto big = Manifest::decode(zstd_of_zeros(268435456 + 1));
  ASSERT_FALSE(big);
  // The text has no "JSON:" part, which tells this refusal from one made by the reader.
  EXPECT_EQ(big.error().message(), "invalid data: document larger than 268435456 bytes");
}

TEST(Manifest, FindFileIgnoresCaseAndTakesTheFirstMatch) {
  Manifest m;
  // Filled by hand because decoding refuses two paths that differ only in case. The sizes 1, 2 and
  // 3 serve to tell which entry was found.
  m.files = {{"Data/\xC3\x84.pak", 1, {}, {}, false},  // Data/Ä.pak
             {"Bin/Game", 2, {}, {}, false},
             {"bin/game", 3, {}, {}, false}};
  ASSERT_NE(m.find_file("data/\xC3\xA4.PAK"), nullptr);
  EXPECT_EQ(m.find_file("data/\xC3\xA4.PAK")->size, 1u);
  ASSERT_NE(m.find_file("BIN/GAME"), nullptr);
  // "BIN/GAME" is spelled like neither entry, so both match equally and size 2 proves that the
  // earlier one wins.
  EXPECT_EQ(m.find_file("BIN/GAME")->size, 2u);
  // The beginning of a path is no match; the whole path has to agree.
  EXPECT_EQ(m.find_file("Bin/Gam"), nullptr);
  EXPECT_EQ(m.find_file(""), nullptr);
}

}  // namespace
}  // namespace orvel_core::model
