/*
 * Turns the core's errors, play results and job kinds into the values shown to the pages.
 * UiError::from_core reduces an error to a code, a message and flags for retrying and being
 * offline. A PlayOutcome becomes one JSON object whose kind tells the reader which further fields
 * to expect; to_json runs serialize on a writer of its own. Nothing here keeps state between
 * calls.
 */
#include "orvel_launcher/game/page_values.h"

#include <fmt/format.h>

#include "orvel_launcher/base/format_size.h"

namespace orvel_launcher::launcher {

namespace error = orvel_core::error;
namespace json = orvel_core::json;

UiError UiError::from_core(const orvel_core::Error& e) {
  UiError out;
  out.message = e.message();
  // The message starts as the core's own text and is replaced only where a case below sets
  // another; flags that a case does not set keep their defaults.
  switch (e.kind()) {
    case error::Kind::Io:
      out.code = "io";
      out.retryable = true;
      if (e.as<error::Io>()->op == error::IoOp::Lock) out.message = text::kFolderLocked;
      break;
    case error::Kind::Download:
      out.code = "network";
      out.retryable = true;
      out.offline = true;
      break;
    case error::Kind::HttpStatus: {
      const auto status = e.as<error::HttpStatus>()->status;
      out.code = "http";
      out.retryable = true;
      // Only a status of 500 or more counts as offline: 503 sets the flag, while 404 leaves it
      // false and gets a message of its own.
      out.offline = status >= 500;
      if (status == 404) out.message = text::kFileMissing;
      break;
    }
    case error::Kind::Integrity:
      out.code = "integrity";
      out.retryable = true;
      break;
    case error::Kind::Verification:
      out.code = "signature";
      break;
    case error::Kind::Invalid:
      out.code = "invalid";
      break;
    case error::Kind::DiskSpace: {
      const auto* space = e.as<error::DiskSpace>();
      out.code = "diskSpace";
      out.message =
          fmt::format(text::kNoDiskSpace, format_size(space->need), format_size(space->free));
      break;
    }
    case error::Kind::InUse:
      out.code = "fileInUse";
      out.retryable = true;
      break;
    case error::Kind::Cancelled:
      out.code = "cancelled";
      break;
  }
  return out;
}

UiError UiError::not_published() {
  return {"notPublished", std::string(text::kNotPublished), true, false};
}

std::string_view PlayOutcome::kind() const {
  static constexpr std::string_view kKinds[] = {"launched",     "alreadyRunning", "busy",
                                                "notInstalled", "updateRequired", "maintenance",
                                                "repairNeeded"};
  // index() is the position of the held alternative, so kKinds must list the names in the
  // variant's order; an alternative added or moved there needs the same change here.
  return kKinds[value.index()];
}

void PlayOutcome::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("kind");
  w.write_string(kind());
  // Outcomes without a branch here carry nothing beyond their kind, so their object ends after
  // that key.
  if (const auto* update = std::get_if<UpdateRequired>(&value)) {
    w.key("version");
    w.write_string(update->version);
    w.key("downloadBytes");
    w.write_u64(update->download_bytes);
  } else if (const auto* maintenance = std::get_if<Maintenance>(&value)) {
    w.key("message");
    w.write_string(maintenance->message);
    w.key("endsAt");
    json::Encode<std::optional<std::string>>::write(w, maintenance->ends_at);
  } else if (const auto* repair = std::get_if<RepairNeeded>(&value)) {
    w.key("files");
    w.write_u64(repair->files);
  }
  w.end_object();
}

std::string PlayOutcome::to_json() const {
  json::Writer w;
  serialize(w);
  return w.take();
}

std::string_view job_kind_value(JobKind kind) {
  return orvel_core::progress::job_word(kind);
}

std::string_view job_kind_log_word(JobKind kind) {
  switch (kind) {
    case JobKind::Update:
      return "Update";
    case JobKind::Repair:
      return "Repair";
    case JobKind::Move:
      return "Move";
    // Install leaves the switch for the final return, which also covers a value outside the
    // enumerators.
    case JobKind::Install:
      break;
  }
  return "Install";
}

}  // namespace orvel_launcher::launcher
