// Shared by the report targets and the seed generator: a stored ticket still open, with a message
// from the user and an answer from the team.
#pragma once

#include "orvel_launcher/reports/tickets.h"

namespace orvel_fuzz {

inline orvel_launcher::tickets::Ticket open_ticket() {
  orvel_launcher::tickets::Ticket t;
  t.id = "r-1";
  t.game_id = "dayhaven";
  t.category = "crash";
  t.category_label = "Crash";
  t.description = "The game closes when the map opens.";
  t.created_at = "2026-03-01T10:00:00Z";
  t.status = "open";
  t.updated_at = "2026-03-02T08:15:00.5+01:00";
  t.messages = {{"player", "", "It crashes", "2026-03-01T10:00:00Z"},
                {"team", "Ada", "Which build?", "2026-03-02T10:00:00Z"}};
  t.unread = true;
  return t;
}

}  // namespace orvel_fuzz
