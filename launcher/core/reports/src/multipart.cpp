/*
 * Builds the body of a multipart/form-data request from text fields and zip files, in the order
 * they were added. `create` draws a boundary, `text` and `file` each append a part and hand the
 * object on by move, and `finish` checks the boundary against the parts before joining them. The
 * random source stays with the object because `finish` may have to draw again.
 */
#include "orvel_launcher/reports/multipart.h"

#include <fmt/format.h>

#include "orvel/platform/entropy.h"

namespace orvel_launcher::report {

namespace {

constexpr std::size_t kBoundaryBytes = 12;

// A failed random source does not fail the form: the fixed digits stand in, and the collision
// check in `finish` covers them too.
std::string draw_boundary(const orvel_core::EntropySource& source) {
  auto digits = orvel_core::random_hex(kBoundaryBytes, source);
  return fmt::format("{}{}", kBoundaryPrefix, digits ? *digits : std::string(kFallbackDigits));
}

// A name or file name that cannot end its quoted header value or its line.
std::string header_safe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Multipart::Multipart(std::string boundary, orvel_core::EntropySource source)
    : boundary_(std::move(boundary)), source_(std::move(source)) {}

Multipart Multipart::create() {
  return create([](std::span<std::uint8_t> block) {
    return orvel::platform::get_entropy(block.data(), block.size());
  });
}

Multipart Multipart::create(const orvel_core::EntropySource& source) {
  return Multipart(draw_boundary(source), source);
}

// Only the name is escaped. The value is stored as given, so one that holds the boundary is left
// for `finish` to deal with.
Multipart Multipart::text(std::string_view name, std::string_view value) && {
  parts_.push_back(
      {fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n", header_safe(name)),
       std::string(value)});
  return std::move(*this);
}

Multipart Multipart::file(std::string_view filename, std::string bytes) && {
  parts_.push_back({fmt::format("Content-Disposition: form-data; name=\"file\"; "
                                "filename=\"{}\"\r\nContent-Type: application/zip\r\n",
                                header_safe(filename)),
                    std::move(bytes)});
  return std::move(*this);
}

Form Multipart::finish() && {
  const auto collides = [this](const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    for (const Part& p : parts_) {
      if (p.headers.find(delimiter) != std::string::npos ||
          p.content.find(delimiter) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // Without a random source the fixed digits are varied until no part holds the boundary.
  std::uint32_t variant = 0;
  // When drawing fails, the first 16 fixed digits stay and a counter follows, 00000001 first, so
  // successive fallback tries differ.
  while (collides(boundary_)) {
    auto digits = orvel_core::random_hex(kBoundaryBytes, source_);
    boundary_ = digits ? fmt::format("{}{}", kBoundaryPrefix, *digits)
                       : fmt::format("{}{}{:08x}", kBoundaryPrefix, kFallbackDigits.substr(0, 16),
                                     ++variant);
  }

  // The exact length: the closing line adds 2 + 4 bytes to the boundary, and each part adds two
  // dashes and three line breaks, 2 + 3 × 2 = 8. These numbers must change together with the
  // appends below.
  std::size_t size = boundary_.size() + 6;
  for (const Part& p : parts_)
    size += boundary_.size() + p.headers.size() + p.content.size() + 8;
  Form form{fmt::format("multipart/form-data; boundary={}", boundary_), {}};
  form.body.reserve(size);
  for (const Part& p : parts_) {
    form.body += "--";
    form.body += boundary_;
    form.body += "\r\n";
    form.body += p.headers;
    form.body += "\r\n";
    form.body += p.content;
    form.body += "\r\n";
  }
  form.body += "--";
  form.body += boundary_;
  form.body += "--\r\n";
  return form;
}

}  // namespace orvel_launcher::report
