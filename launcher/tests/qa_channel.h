// A QA channel "qa" of "dayhaven" in its hidden folder with the builds q1 and q2, read through a
// loopback mirror that counts requests, with the game following that channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "launcher_env.h"

namespace orvel_test {

inline constexpr std::string_view kQaSecret = "qa0123456789abcdefsecret";

struct QaChannel {
  Env env;
  orvel_launcher::launcher::Launcher* l = nullptr;
  orvel_core::model::ChannelDoc doc;

  QaChannel() {
    Content::Publish how;
    how.channel = "qa";
    how.hidden = std::string(kQaSecret);
    env.content.publish("dayhaven", "q1", game_files(1), how);
    env.content.publish("dayhaven", "q2", game_files(2), how);
    Env::Options o;
    o.http = true;
    l = &env.start(o);
    env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kQaSecret));
    EXPECT_TRUE(l->change_settings(
        [](orvel_launcher::settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));
    auto read = l->client().fetch_channel("dayhaven", "qa", kQaSecret, 0, {});
    EXPECT_TRUE(read) << read.error().message();
    if (read) doc = *read;
  }
  void pin(std::optional<std::string> build) {
    EXPECT_TRUE(l->change_settings(
        [&](orvel_launcher::settings::Settings& s) { s.game("dayhaven").pinned_build = build; }));
  }
  auto pick() {
    return l->picked_build("dayhaven", l->choice_of("dayhaven"), std::string(kQaSecret), doc, {});
  }
};

}  // namespace orvel_test
