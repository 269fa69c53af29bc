// The report service's answers as the launcher reads them: any status and reply bytes judged as
// a request's outcome, the id the service may give a new report (ids become file names), and a
// ticket status reply merged into a stored ticket.
//
// The first two bytes are the HTTP status (modulo 600), the third says whether the reply was cut
// off at the size limit; the rest is the reply's body.
#include "fuzz_check.h"
#include "fuzz_tickets.h"
#include "orvel/json.h"
#include "orvel_launcher/reports/report_service.h"
#include "orvel_launcher/reports/tickets.h"

namespace json = orvel_core::json;
namespace report = orvel_launcher::report;
namespace tickets = orvel_launcher::tickets;

namespace {

// The rules a report id must keep to become a file name in the reports folder.
bool plain_file_name(std::string_view id) {
  return !id.empty() && id.size() <= 64 && id != "." && id != ".." &&
         id.find_first_of("/\\:") == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const long status = (data[0] | data[1] << 8) % 600;
  const bool cut = data[2] & 1;
  const std::string_view body = orvel_fuzz::text_of(data + 3, size - 3);

  const report::Reply reply = report::read_reply(status, body, cut);
  if (reply) {
    ORVEL_FUZZ_CHECK(status >= 200 && status <= 299 && !cut);
    const auto* o = reply->get<json::Object>();
    ORVEL_FUZZ_CHECK(o != nullptr);
    const auto error = o->find("error");
    ORVEL_FUZZ_CHECK(error != o->end() && error->second == json::Value(false));
    const auto id = o->find("reportId");
    if (id != o->end()) {
      if (const auto* s = id->second.get<std::string>(); s && report::is_safe_report_id(*s))
        ORVEL_FUZZ_CHECK(plain_file_name(*s));
    }
  } else {
    ORVEL_FUZZ_CHECK(!reply.error().text().empty());
    ORVEL_FUZZ_CHECK((status == 404) ==
                     (reply.error().kind == report::ReportError::Kind::NotFound));
  }

  // The status reply, read as the refresh reads it: the same reply merged twice changes nothing
  // the second time and asks for no attention again.
  const auto value = json::from_json<json::Value>(body);
  if (!value) return 0;
  tickets::Ticket ticket = orvel_fuzz::open_ticket();
  (void)tickets::apply_status(ticket, *value);
  const tickets::Ticket once = ticket;
  ORVEL_FUZZ_CHECK(!tickets::apply_status(ticket, *value));
  ORVEL_FUZZ_CHECK(ticket == once);
  // The pages' form of the merged ticket reads back as the same ticket.
  const auto shown = json::from_json<tickets::Ticket>(ticket.serialize());
  ORVEL_FUZZ_CHECK(shown.has_value());
  ORVEL_FUZZ_CHECK(*shown == ticket);
  return 0;
}
