// The multipart/form-data bodies the report service takes (RFC 7578 layout): text parts, one
// zip file part named "file", and a closing line.
//
// A form is built by value in one chain and cannot change once finished:
//   auto form = Multipart::create().text("reportId", id).file("R-1.zip", zip).finish();
// The boundary is "----OrvelLauncher" and 24 random hexadecimal digits (fixed digits when the
// random source fails). Before the body is put together the boundary is checked against every
// part; when any part holds it, another is chosen, so no part can end the form early. Names and
// file names have CR, LF and '"' written as %0D, %0A and %22, so they cannot break their header
// line. Values are taken as they are. A builder belongs to one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvel/util.h"

namespace orvel_launcher::report {

inline constexpr std::string_view kBoundaryPrefix = "----OrvelLauncher";
inline constexpr std::string_view kFallbackDigits = "7f3a9c1e5b2d4f6a8c0e1b3d";

// A finished form: the Content-Type header's value and the body.
struct Form {
  std::string content_type;
  std::string body;
};

class Multipart {
 public:
  // A form with no parts and a boundary from the system's random source.
  static Multipart create();
  // The same with another random source (tests).
  static Multipart create(const orvel_core::EntropySource& source);

  // Appends a text part.
  Multipart text(std::string_view name, std::string_view value) &&;
  // Appends the file part: name "file", the given file name, type "application/zip".
  Multipart file(std::string_view filename, std::string bytes) &&;
  // The content type "multipart/form-data; boundary={}" and the body with its closing line.
  Form finish() &&;

  const std::string& boundary() const { return boundary_; }

 private:
  struct Part {
    std::string headers;  // the part's header lines, each ending in CR LF
    std::string content;
  };
  Multipart(std::string boundary, orvel_core::EntropySource source);

  std::string boundary_;
  orvel_core::EntropySource source_;
  std::vector<Part> parts_;
};

}  // namespace orvel_launcher::report
