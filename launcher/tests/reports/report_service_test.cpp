/*
 * Tests how a report form is posted to the service and how the outcome is judged. A local server
 * plays scripted replies for a path and records the forms it received, so a test can check both
 * the result handed to the caller and how many requests were really sent. That count, together
 * with the captured log, is how the tests tell a single attempt from a repeated one. Further tests
 * cover stopping a post that hangs, the addresses that may be contacted, and which ids chosen by
 * the service are accepted.
 */
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel_launcher/reports/report_service.h"
#include "report_server.h"
#include "silent_server.h"

namespace orvel_launcher::report {
namespace {

using namespace std::chrono_literals;
using orvel_test::ReportServer;
using orvel_test::ServiceReply;

// A small valid form for tests that look at the reply and not at what was sent.
Form sample_form() {
  return Multipart::create().text("reportId", "R-000001").text("key", "k").finish();
}

TEST(ReportService, JudgesRepliesByStatusAndErrorMember) {
  struct Row {
    ServiceReply reply;
    std::string outcome;  // "ok" or the failure's text
  };
  // Well-formed JSON that would count as a success if it were read whole. The text around the
  // padding makes it 24 bytes longer than `kMaxReplyBytes`, so only the size limit can turn it
  // into a failure.
  const std::string big_ok = R"({"error":false,"pad":")" + std::string(kMaxReplyBytes, 'x') + "\"}";
  // Success needs a good status and a single JSON object whose `error` is the boolean false; the
  // string "false", the number 0 or text after the object won't do. A 404 has its own text
  // whatever the body says. The service's message is added only when it is a string and not empty.
  const Row rows[] = {
      {ServiceReply::json(R"({"error":false,"reportId":"R-9"})"), "ok"},
      {ServiceReply::json(R"({"error":false})", 404), "The report server doesn’t know this report"},
      {ServiceReply::json("", 404), "The report server doesn’t know this report"},
      {ServiceReply::json(R"({"error":true,"message":"slow down"})"),
       "The report server answered 200: slow down"},
      {ServiceReply::json("not json"), "The report server answered 200"},
      {ServiceReply::json(R"({"error":"false"})"), "The report server answered 200"},
      {ServiceReply::json(R"({"error":0})"), "The report server answered 200"},
      {ServiceReply::json(R"({"ok":true})"), "The report server answered 200"},
      {ServiceReply::json(R"({"error":false} x)"), "The report server answered 200"},
      {ServiceReply::json(R"([{"error":false}])"), "The report server answered 200"},
      {ServiceReply::json(R"({"error":false})", 500), "The report server answered 500"},
      {ServiceReply::json(R"({"error":true,"message":""})", 503), "The report server answered 503"},
      {ServiceReply::json(R"({"error":true,"message":5})", 503), "The report server answered 503"},
      {ServiceReply::json(R"({"error":false})", 302), "The report server answered 302"},
      // A reply beyond 1 MiB is not read further and counts as no JSON.
      {ServiceReply::json(big_ok), "The report server answered 200"},
  };
  ReportServer server;
  for (const auto& row : rows) {
    // The reply is scripted anew for each row, so a row that caused an extra request would show up
    // in the count at the end.
    server.script("/upload.cfm", {row.reply});
    const auto reply =
        post_form(10s, server.url("/upload.cfm"), sample_form(), orvel_core::CancelFlag{});
    const std::string outcome = reply ? "ok" : reply.error().text();
    // The body is cut to 60 characters to keep the oversized row from flooding the failure
    // message.
    EXPECT_EQ(outcome, row.outcome) << row.reply.status << " " << row.reply.body.substr(0, 60);
  }
  // The table compares only texts, so one more success is posted to check that the parsed reply
  // itself reaches the caller.
  server.script("/upload.cfm", {ServiceReply::json(R"({"error":false,"reportId":"R-9"})")});
  const auto reply =
      post_form(10s, server.url("/upload.cfm"), sample_form(), orvel_core::CancelFlag{});
  ASSERT_TRUE(reply);
  const auto* object = reply->get<orvel_core::json::Object>();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->at("reportId"), orvel_core::json::Value("R-9"));
  // Every reply above came from one POST each: no retries, no redirects followed.
  EXPECT_EQ(server.forms().size(), std::size(rows) + 1);
}

TEST(ReportService, SendsTheFormAsAMultipartPost) {
  ReportServer server;
  server.script("/answer.cfm", {ServiceReply::json(R"({"error":false})")});
  // The text field is left empty on purpose: it must still arrive as a part of its own and not be
  // dropped. The zip content holds a zero byte, so its length is given explicitly; without it the
  // string would end after "PK".
  const Form form = Multipart::create()
                        .text("reportId", "R-0A1B2C")
                        .text("text", "")
                        .file("R-0A1B2C-answer.zip", std::string("PK\0\1", 4))
                        .finish();
  ASSERT_TRUE(post_form(10s, server.url("/answer.cfm"), form, orvel_core::CancelFlag{}));
  const auto forms = server.forms();
  ASSERT_EQ(forms.size(), 1u);
  // The content type carries the boundary that separates the parts, so the header must match the
  // one the form was built with.
  EXPECT_EQ(forms[0].content_type, form.content_type);
  // The caller names only the file, not the field it travels in; the form supplies "file" for
  // that, and the zip content type checked below.
  EXPECT_EQ(forms[0].names(), (std::vector<std::string>{"reportId", "text", "file"}));
  EXPECT_EQ(forms[0].field("reportId"), "R-0A1B2C");
  EXPECT_EQ(forms[0].field("text"), "");
  EXPECT_EQ(forms[0].parts[2].filename, "R-0A1B2C-answer.zip");
  EXPECT_EQ(forms[0].parts[2].content_type, "application/zip");
  EXPECT_EQ(forms[0].parts[2].content, std::string("PK\0\1", 4));
}

TEST(ReportService, TriesOnceMoreOnlyWhenTheServiceCannotBeReached) {
  std::string dead_url;
  {
    ReportServer gone;
    // The server is gone at the end of this block, leaving an address with a valid form where
    // nothing listens any more.
    dead_url = gone.url("/upload.cfm");
  }
  {
    orvel_core::log::ScopedCapture log;
    const auto reply = post_form(10s, dead_url, sample_form(), orvel_core::CancelFlag{});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ReportError::Kind::Unreachable);
    EXPECT_TRUE(reply.error().text().starts_with("Couldn’t reach the report server ("))
        << reply.error().text();
    const auto lines = log.lines();
    // Two attempts but one line: the first failure is logged along with the decision to try again,
    // and the second is returned to the caller as the error.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "orvel_launcher::report");
    // The two attempts' details differ (curl names the milliseconds each took), so only the
    // frame of the line is fixed.
    EXPECT_TRUE(lines[0].message.starts_with("report server unreachable (Couldn't connect"))
        << lines[0].message;
    EXPECT_TRUE(lines[0].message.ends_with("), trying once more")) << lines[0].message;
  }

  // A reply that comes too late counts as unreachable; the second attempt's answer is final.
  ReportServer server;
  // The first reply is held back for 60 s against a limit of 3 s, so the first attempt runs out of
  // time and the second gets the 400.
  server.script("/status.cfm", {ServiceReply::json(R"({"error":false})").after(60s),
                                ServiceReply::json(R"({"error":true,"message":"no"})", 400)});
  orvel_core::log::ScopedCapture log;
  const auto reply =
      post_form(3s, server.url("/status.cfm"), sample_form(), orvel_core::CancelFlag{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "The report server answered 400: no");
  // Both attempts reached the server, so a service may receive the same form twice when its first
  // reply is late.
  EXPECT_EQ(server.forms().size(), 2u);
  EXPECT_TRUE(log.contains("trying once more"));

  // Other failures are final at once.
  // A 404 tells whether the service itself said so (a JSON object) or something in between.
  server.script("/gone.cfm", {ServiceReply::json("{}", 404), ServiceReply::json("gone", 404)});
  // A fresh capture, because `log` already holds the retry line from above.
  orvel_core::log::ScopedCapture quiet;
  const auto from_service =
      post_form(10s, server.url("/gone.cfm"), sample_form(), orvel_core::CancelFlag{});
  // If this 404 were tried again, the second scripted reply would be used up here and
  // `from_service` would be false.
  EXPECT_EQ(from_service.error().kind, ReportError::Kind::NotFound);
  EXPECT_TRUE(from_service.error().from_service);
  const auto bare =
      post_form(10s, server.url("/gone.cfm"), sample_form(), orvel_core::CancelFlag{});
  EXPECT_EQ(bare.error().kind, ReportError::Kind::NotFound);
  EXPECT_FALSE(bare.error().from_service);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(ReportService, AStopEndsAPostToAServiceThatNeverAnswersWithoutASecondTry) {
  orvel_test::SilentServer service;
  const orvel_core::CancelFlag stop;
  orvel_core::log::ScopedCapture log;
  // The post blocks, so it runs on its own thread while this one raises the flag. `service` and
  // `stop` are declared before `posted` and therefore outlive it; its destructor waits for the
  // task, even when an ASSERT leaves the test early.
  auto posted = std::async(std::launch::async, [&] {
    return post_form(120s, service.url("/upload.cfm"), sample_form(), stop);
  });
  // Waits until the connection stands, so that the flag interrupts a post under way and not one
  // that hasn't started.
  ASSERT_TRUE(orvel_test::wait_until([&] { return service.connections() == 1; }));
  stop.raise();
  // Without the flag the post would wait out its two 120 s attempts.
  ASSERT_EQ(posted.wait_for(30s), std::future_status::ready);
  const auto reply = posted.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "Couldn’t reach the report server (the launcher is quitting)");
  // A stop is reported as unreachable, the kind of failure that otherwise earns a second try, so
  // the missing second connection has to be checked on its own.
  EXPECT_EQ(service.connections(), 1);
  EXPECT_FALSE(log.contains("trying once more"));
}

TEST(ReportService, RefusesAddressesThatAreNotHttpsOrLoopback) {
  struct Row {
    std::string url;
    bool refused;
  };
  // Plain http is let through for the three loopback forms, by name, IPv4 and IPv6. A loopback
  // host doesn't help another scheme, as the ftp row shows.
  const Row rows[] = {
      {"http://reports.example.com/v2/problemreports/upload.cfm", true},
      {"ftp://127.0.0.1/upload", true},
      {"file:///etc/passwd", true},
      {"not a url", true},
      {"http://localhost:1/upload.cfm", false},
      {"http://127.0.0.1:1/upload.cfm", false},
      {"http://[::1]:1/upload.cfm", false},
  };
  for (const auto& row : rows) {
    // `post_once` makes a single attempt, so a loopback row isn't repeated the way `post_form`
    // would repeat it.
    const auto reply = post_once(2s, row.url, sample_form(), orvel_core::CancelFlag{});
    ASSERT_FALSE(reply) << row.url;
    EXPECT_EQ(reply.error().kind, ReportError::Kind::Unreachable) << row.url;
    // Loopback addresses are tried (nothing listens on port 1); the others never leave.
    const bool tried = reply.error().detail.find("connect") != std::string::npos;
    // Both groups fail as `Unreachable`, so the wording of the detail is all that separates them.
    // A refusal text containing "connect" would be taken for an attempt.
    EXPECT_EQ(!tried, row.refused) << row.url << ": " << reply.error().detail;
  }
}

TEST(ReportService, AcceptsOnlySafeServiceChosenIds) {
  struct Row {
    std::string id;
    bool safe;
  };
  // An id ends up in a file name, hence the narrow rule: 1 to 64 characters, with dots, dashes and
  // underscores allowed inside but no dot or dash in front. Separators, spaces, line breaks and
  // letters outside ASCII are refused.
  const Row rows[] = {
      {"R-0A1B2C", true},
      {"4711", true},
      {"a._-b", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"-R1", false},
      {".hidden", false},
      {"../x", false},
      {"a/b", false},
      {"a b", false},
      {"R\n1", false},
      {"Ré", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_safe_report_id(row.id), row.safe) << row.id;
}

}  // namespace
}  // namespace orvel_launcher::report
