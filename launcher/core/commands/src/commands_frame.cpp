// window_start_drag.
#include "orvel_launcher/commands/commands_frame.h"

namespace orvel_launcher::commands {

void register_frame_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add(std::string(kStartDrag), Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto frame = need_port(ctx->ports.frame, "window frame", call);
    if (!frame) return std::unexpected(frame.error());
    (void)(*frame)->start_drag(call.window);
    // The answer is the same whether or not the drag began, as the result of start_drag is
    // dropped; only a missing frame port is an error.
    return std::string(kNull);
  });
}

}  // namespace orvel_launcher::commands
