// The manifest's JSON form, for the publisher and the tests that build manifests.
#include "orvel/model.h"

namespace orvel_core::model {

void write_json(json::Writer& w, const Manifest& m) {
  w.begin_object();
  w.key("schema");
  w.write_u64(m.schema);
  w.key("gameId");
  w.write_string(m.game_id);
  w.key("buildId");
  w.write_string(m.build_id);
  w.key("version");
  w.write_string(m.version);
  w.key("platform");
  w.write_string(m.platform);
  w.key("createdAt");
  w.write_string(m.created_at);
  w.key("launch");
  w.begin_object();
  w.key("exe");
  w.write_string(m.launch.exe);
  w.key("args");
  w.begin_array();
  for (const auto& a : m.launch.args)
    w.write_string(a);
  w.end_array();
  w.end_object();
  w.key("chunking");
  w.begin_object();
  w.key("algo");
  w.write_string(m.chunking.algo);
  w.key("min");
  w.write_u64(m.chunking.min);
  w.key("avg");
  w.write_u64(m.chunking.avg);
  w.key("max");
  w.write_u64(m.chunking.max);
  w.end_object();
  w.key("totalSize");
  w.write_u64(m.total_size);
  w.key("files");
  w.begin_array();
  for (const auto& f : m.files) {
    w.begin_object();
    w.key("path");
    w.write_string(f.path);
    w.key("size");
    w.write_u64(f.size);
    w.key("hash");
    w.write_string(f.hash.to_string());
    w.key("chunks");
    w.begin_array();
    for (const auto c : f.chunks)
      w.write_u64(c);
    w.end_array();
    w.key("x");
    w.write_bool(f.x);
    w.end_object();
  }
  w.end_array();
  w.key("dirs");
  w.begin_array();
  for (const auto& d : m.dirs)
    w.write_string(d);
  w.end_array();
  w.key("chunks");
  w.begin_array();
  for (const auto& c : m.chunks) {
    w.begin_object();
    w.key("id");
    w.write_string(c.id.to_string());
    w.key("size");
    w.write_u64(c.size);
    w.key("stored");
    w.write_u64(c.stored);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace orvel_core::model
