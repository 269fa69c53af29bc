// orvel-pages-server: serves the packaged pages on 127.0.0.1 through `pages::serve`, with the
// policy also sent as a real header, so that browser tests load exactly what the shell shows.
//
//   orvel-pages-server [--port N]   (0, the default, lets the system pick a free port)
//
// Prints "http://127.0.0.1:PORT/" on its first line once it listens, then serves until it gets
// SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "orvel_launcher/pages.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: orvel-pages-server [--port N]\n");
      return 2;
    }
  }

  // The signals are taken by a thread of their own that stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    // The raw target keeps the path percent-encoded, as the shell's scheme handler sees it.
    std::string_view target = request.target;
    target = target.substr(0, target.find_first_of("?#"));
    auto answer = orvel_launcher::pages::serve(target);
    response.status = answer.status;
    if (!answer.csp.empty()) response.set_header("Content-Security-Policy", answer.csp);
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(answer.body), answer.content_type);
  });

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "orvel-pages-server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("http://127.0.0.1:%d/\n", bound);
  std::fflush(stdout);

  std::jthread stopper([&server, &stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  server.listen_after_bind();
  return 0;
}
