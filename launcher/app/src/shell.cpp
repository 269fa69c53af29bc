#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWindow>

#include "app_port.h"
#include "desktop_opener.h"
#include "folder_dialogs.h"
#include "frameless_drag.h"
#include "orvel/log.h"
#include "orvel_launcher/base/logging.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/commands/commands_context.h"
#include "orvel_launcher/commands/commands_events.h"
#include "orvel_launcher/commands/commands_frame.h"
#include "orvel_launcher/commands/commands_game.h"
#include "orvel_launcher/commands/pet_commands.h"
#include "orvel_launcher/commands/report_commands.h"
#include "orvel_launcher/content/media_scheme.h"
#include "orvel_launcher/desktop/autostart.h"
#include "orvel_launcher/desktop/quit.h"
#include "orvel_launcher/desktop/tray_actions.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/game/tray.h"
#include "orvel_launcher/pages.h"
#include "orvel_launcher/pet/pet.h"
#include "orvel_launcher/pet/pet_loop.h"
#include "orvel_launcher/reports/tickets.h"
#include "page_failure.h"
#include "page_revival.h"
#include "page_window.h"
#include "pet_desktop.h"
#include "pet_window_port.h"
#include "tray_icon.h"
#include "url_schemes.h"

namespace orvel_launcher::shell {

namespace {

namespace log = orvel_core::log;

constexpr std::string_view kLogTarget = "orvel_launcher::shell";
constexpr std::string_view kStartedTarget = "orvel_launcher";
constexpr std::string_view kStarted = "Orvel Launcher {} ({}) started";
constexpr std::string_view kFlavor = "live";
constexpr std::string_view kNotReady = "the launcher is not ready for command {}";
constexpr std::string_view kNoAutostart = "start at login is not available: {}";
constexpr std::string_view kNoMaintenance = "could not start the refreshes of the games: {}";
constexpr std::string_view kNoTrayHost =
    "no system tray on this desktop: the menu-bar icon and its menu are not shown";
constexpr std::string_view kQuitTooLong =
    "the launcher's threads did not end within {} ms of quitting; ending anyway";
constexpr std::string_view kQuitLeft =
    "{} of the launcher's threads had not ended {} ms after quitting (stuck in the file system); "
    "ending without them";
// Quitting leaves a stuck thread well before the shell's own bound ends the process.
static_assert(quit::kLeaveAfter + std::chrono::milliseconds(500) <= kQuitWait);

constexpr int kMainWidth = 1280;
constexpr int kMainHeight = 720;
constexpr int kMainMinWidth = 1024;
constexpr int kMainMinHeight = 640;
constexpr std::string_view kPetTitle = "Orvel";
constexpr std::string_view kMainPage = "index.html";
constexpr std::string_view kPetPage = "pet.html";
constexpr std::string_view kPetNotCreated = "could not create the Orvel pet: {}";
constexpr std::string_view kMainPageKeepsFailing =
    "the page of the window {} keeps failing: {}; showing a message in its place";
constexpr std::string_view kPetPageKeepsFailing =
    "the Orvel pet is hidden: the page of its window keeps failing: {}";

// The application mark of the windows and the menu-bar icon: the default 32 px window icon and
// the larger drawings that are installed with the menu entry, so a task switcher that asks for a
// big icon is not shown the small one scaled up.
QIcon window_icon() {
  QIcon icon;
  const std::string_view rgba = pages::window_icon_rgba();
  if (rgba.size() == 32 * 32 * 4) {
    const QImage image(reinterpret_cast<const uchar*>(rgba.data()), 32, 32, 32 * 4,
                       QImage::Format_RGBA8888);
    icon.addPixmap(QPixmap::fromImage(image.copy()));
  }
  icon.addFile(QStringLiteral(":/orvel/icons/128x128.png"));
  icon.addFile(QStringLiteral(":/orvel/icons/256x256.png"));
  return icon;
}

// A transient window follows neither its parent to another screen nor a change of that screen's
// scale by itself: both place the pet again. `pet` outlives the main window.
void follow_main_screen(QWindow& main, const pet::PetContext& pet) {
  const auto place = [&pet] { pet::place_pet(pet); };
  auto watch = std::make_shared<QMetaObject::Connection>();
  const auto watch_scale = [&main, watch, place](QScreen* screen) {
    QObject::disconnect(*watch);
    if (screen != nullptr)
      *watch = QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &main, place);
  };
  watch_scale(main.screen());
  QObject::connect(&main, &QWindow::screenChanged, &main, [watch_scale, place](QScreen* screen) {
    watch_scale(screen);
    place();
  });
}

pages::Response serve_page(std::string_view path) {
  return pages::serve(path);
}

// Ends the process at once, after the log line: `end_at_once`, else with status 0.
[[noreturn]] void end_now(const std::function<void()>& end_at_once) {
  std::fflush(nullptr);
  if (end_at_once) end_at_once();
  std::_Exit(0);
}

// Runs `stop` (what waits for the launcher's threads and the commands still running from the
// instant it is given, and answers how many it left running) on a thread of its own and waits for
// it at most `kQuitWait` from that same instant: a thread that does not look at its stop flag, or
// a peer that never answers, cannot keep the process alive, and however late the thread starts,
// its own deadline comes the whole margin before this bound. Past the wait `end_at_once` ends
// the process (status 0 when unset), with the log line saying so; a job cut short this way left
// its staging as a crash would, which the next start resumes. Answers how many threads `stop`
// left: they must not meet the static destructors of a normal exit, so the caller ends the
// process in the same way once the windows are gone.
std::size_t stop_within_quit_wait(
    std::move_only_function<std::size_t(std::chrono::steady_clock::time_point)> stop,
    const std::function<void()>& end_at_once) {
  const auto started = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, std::move(stop), started);
  if (stopped.wait_until(started + kQuitWait) != std::future_status::ready) {
    log::warn(kLogTarget, kQuitTooLong, kQuitWait.count());
    end_now(end_at_once);
  }
  const std::size_t left = stopped.get();
  if (left > 0) log::warn(kLogTarget, kQuitLeft, left, quit::kLeaveAfter.count());
  return left;
}

}  // namespace

struct Shell::Parts {
  ShellOptions options;
  std::shared_ptr<commands::EventListeners> listeners =
      std::make_shared<commands::EventListeners>();
  std::shared_ptr<QtAppPort> app = std::make_shared<QtAppPort>(listeners);
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<FolderDialogs> dialogs;
  std::shared_ptr<DesktopOpener> opener = std::make_shared<DesktopOpener>();
  std::shared_ptr<tickets::TicketsState> tickets;
  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<PageWindow> main_window;
  QPointer<PageRevival> main_revival;  // a child of the main window
  QPointer<PageWindow> pet_window;
  std::shared_ptr<launcher::Launcher> launcher;
  std::shared_ptr<pet::PetState> pet_state = std::make_shared<pet::PetState>();
  pet::PetContext pet;  // its window port is set once the pet window exists
  std::unique_ptr<pet::CursorLoop> pet_loop;
  std::unique_ptr<commands::Dispatcher> dispatcher;

  void invoke(std::string_view window, std::string_view command, std::string_view args,
              commands::Reply reply) {
    if (!dispatcher) {
      reply(std::unexpected(fmt::format(kNotReady, command)));
      return;
    }
    dispatcher->invoke(window, command, args, std::move(reply));
  }

  // The page of the window `label` is gone, and so is everything kept for it: a new document
  // announced itself in its place, its renderer ended (the page may never come back), or the
  // window gave up on it. Each may follow another for the same page; ending twice changes
  // nothing. The folder picker belongs to the main page, the only one that may ask for it.
  void page_ended(std::string_view label) {
    if (dispatcher) dispatcher->page_ended(label);
    if (label == ports::kMainWindow && dialogs) dialogs->page_ended();
  }

  PageWindow* make_window(std::string label, PageWindow::Handlers handlers, QWidget* parent,
                          Qt::WindowFlags flags) {
    auto* window = new PageWindow(
        label, profile.get(),
        [this](std::string_view w, std::string_view c, std::string_view a, commands::Reply r) {
          invoke(w, c, a, std::move(r));
        },
        std::move(handlers), parent, flags);
    app->add_window(window);
    QObject::connect(window, &PageWindow::page_ended, window, [this, label] { page_ended(label); });
    return window;
  }
};

Shell::Shell(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::expected<std::unique_ptr<Shell>, std::string> Shell::start(ShellOptions options) {
  auto parts = std::make_unique<Parts>();
  Parts& p = *parts;
  p.options = std::move(options);
  const main::Paths& paths = p.options.paths;

  const main::Folders& folders = p.options.folders;
  auto tickets_folder = folders.data->clone();
  if (!tickets_folder) return std::unexpected(tickets_folder.error().message());
  p.tickets = std::make_shared<tickets::TicketsState>(std::move(*tickets_folder));

  Parts* raw = &p;
  // The web views' profile keeps nothing on disk: the engine would open its storage by path, past
  // the data folder's door, and what the pages must keep from one run to the next lives in the
  // settings instead.
  p.profile = std::make_unique<QWebEngineProfile>();
  install_url_schemes(
      *p.profile,
      [](std::string_view path) {
        pages::Response r = serve_page(path);
        return SchemeReply{r.status, std::move(r.content_type), std::move(r.body)};
      },
      [raw](std::string_view path) {
        if (!raw->launcher) return SchemeReply{};
        main::MediaResponse r = main::serve_media(raw->launcher->content_cache().data(), path);
        return SchemeReply{r.status, std::move(r.content_type), std::move(r.body)};
      });

  // The main window: frameless, as the page draws its own title bar and window buttons; its
  // edges resize it.
  p.main_window.reset(p.make_window(std::string(ports::kMainWindow),
                                    {.on_close =
                                         [raw] {
                                           // Closing the window is the page's close button: hide it
                                           // or quit, as the settings say.
                                           raw->invoke(ports::kMainWindow, "win_close", "{}",
                                                       [](commands::Answer) {});
                                           return false;
                                         },
                                     .on_geometry =
                                         [raw] {
                                           if (raw->pet_window) pet::place_pet(raw->pet);
                                         }},
                                    nullptr, Qt::Window | Qt::FramelessWindowHint));
  PageWindow& main_window = *p.main_window;
  main_window.setWindowTitle(QString::fromStdString(p.options.identity.product_name));
  main_window.setWindowIcon(window_icon());
  main_window.resize(kMainWidth, kMainHeight);
  main_window.setMinimumSize(kMainMinWidth, kMainMinHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), main_window.size());
    frame.moveCenter(screen->availableGeometry().center());
    main_window.move(frame.topLeft());
  }
  // Made once the window has its place: a native window made before the move keeps telling Qt
  // it stands at the origin, and the window manager's moves and resizes would start from there.
  main_window.winId();
  if (QWindow* handle = main_window.windowHandle()) new FramelessDrag(*handle);
  p.main_window->setAttribute(Qt::WA_DeleteOnClose, false);
  // A page that keeps dying leaves a plain message in its place, which can try it once more or
  // quit as the menu bar's Quit does.
  auto* failure = new PageFailure(main_window, paths.logs_dir / logging::kFileName,
                                  {.try_again =
                                       [raw] {
                                         if (raw->main_revival) raw->main_revival->try_again();
                                       },
                                   .quit = [raw] { raw->app->exit(0); }});
  p.main_revival = &watch_window(main_window, {.quitting = [raw] { return raw->app->exiting(); },
                                               .give_up =
                                                   [raw, failure](const std::string& why) {
                                                     log::warn(kLogTarget, kMainPageKeepsFailing,
                                                               ports::kMainWindow, why);
                                                     raw->page_ended(ports::kMainWindow);
                                                     failure->show_over();
                                                   }});

  // The menu-bar icon's port exists before the icon: the launcher core needs it from the start.
  p.tray = std::make_shared<TrayIcon>(
      TrayIcon::Handlers{.on_item =
                             [raw](const std::string& item) {
                               if (raw->launcher) tray::on_menu_item(*raw->launcher, item);
                             },
                         .on_left_click =
                             [raw] {
                               if (raw->launcher) tray::on_icon_click(*raw->launcher);
                             }});
  p.dialogs = std::make_shared<FolderDialogs>(
      [raw]() -> QWidget* { return raw->app->window(ports::kMainWindow); });

  ports::Ports ports;
  ports.app = p.app;
  ports.tray = p.tray;
  ports.opener = p.opener;
  ports.dialogs = p.dialogs;
  ports.frame = p.app;
  if (auto autostart = autostart::for_platform(
          p.options.identity.identifier, p.options.identity.product_name, p.options.program)) {
    ports.autostart = *autostart;
  } else {
    log::warn(kLogTarget, kNoAutostart, autostart.error());
  }

  auto launcher = launcher::Launcher::create(ports, p.options.config, folders.data);
  if (!launcher) return std::unexpected(launcher.error());
  p.launcher = *launcher;

  // The pet's window: hidden, transparent and without frame, above the main window; the pet
  // thread shows it beside the main window.
  p.pet.app = p.app;
  p.pet.state = p.pet_state;
  auto pet_port = std::make_shared<QtPetWindow>(p.app);
  p.pet.window = pet_port;
  if (auto ready = pet_desktop_ready(); !ready) {
    log::warn(pet::kLogTarget, kPetNotCreated, ready.error());
  } else {
    PageWindow* pet_window =
        p.make_window(std::string(ports::kPetWindow), {}, &main_window,
                      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint);
    pet_window->setWindowTitle(QString::fromStdString(std::string(kPetTitle)));
    pet_window->setAttribute(Qt::WA_TranslucentBackground);
    pet_window->setAttribute(Qt::WA_ShowWithoutActivating);
    pet_window->keep_background(Qt::transparent);
    p.pet_window = pet_window;
    pet_window->winId();
    new PetInputRegion(*pet_window);
    new PetShowsNormal(*pet_window);
    // A pet whose page keeps dying goes, as it does on a desktop that cannot show it.
    watch_window(*pet_window, {.quitting = [raw] { return raw->app->exiting(); },
                               .give_up =
                                   [raw](const std::string& why) {
                                     log::warn(pet::kLogTarget, kPetPageKeepsFailing, why);
                                     raw->page_ended(ports::kPetWindow);
                                     if (!raw->pet_window) return;
                                     raw->pet_window->hide();
                                     raw->pet_window->deleteLater();
                                   }});
    pet_port->watch(*pet_window);
    pet_port->watch_main(main_window);
    pet::attach_window(p.pet);
    main_window.winId();
    if (QWindow* handle = main_window.windowHandle()) follow_main_screen(*handle, p.pet);
  }
  if (auto loop = pet::CursorLoop::start(p.pet); loop) p.pet_loop = std::move(*loop);

  auto ctx = std::make_shared<const commands::Context>(
      commands::Context{.ports = ports,
                        .launcher = p.launcher,
                        .paths = paths,
                        .folders = folders,
                        .tickets = p.tickets,
                        .launcher_version = p.options.identity.version});
  commands::Registry registry;
  commands::register_event_commands(registry, p.listeners);
  commands::register_environment_commands(registry, ctx);
  commands::register_window_commands(registry, ctx);
  commands::register_settings_commands(registry, ctx);
  commands::register_job_commands(registry, ctx);
  commands::register_state_commands(registry, ctx);
  commands::register_folder_commands(registry, ctx);
  commands::register_news_commands(registry, ctx);
  commands::register_action_commands(registry, ctx);
  commands::register_frame_commands(registry, ctx);
  commands::register_report_commands(registry, ctx);
  if (p.options.self_update)
    commands::register_update_commands(registry, ctx, p.options.self_update);
  pet::register_pet_commands(registry, p.pet_state);
  p.dispatcher = std::make_unique<commands::Dispatcher>(std::move(registry));

  if (!QSystemTrayIcon::isSystemTrayAvailable()) log::warn(kLogTarget, kNoTrayHost);
  const std::string& first_game = p.options.config.games.front().name;
  p.tray->show(window_icon(), p.options.identity.product_name,
               tray::build_menu(first_game, false, tray::JobFlag::None));

  main_window.open_page(kMainPage);
  if (p.pet_window) p.pet_window->open_page(kPetPage);
  if (!p.options.minimized) main_window.show();

  log::info(kStartedTarget, kStarted, p.options.identity.version, kFlavor);
  // Every idle game is refreshed now and every 600 seconds.
  if (auto started = p.launcher->start_maintenance(); !started)
    log::error(kLogTarget, kNoMaintenance, started.error());
  return std::unique_ptr<Shell>(new Shell(std::move(parts)));
}

void Shell::show_main_window() {
  launcher::show_main_window(*parts_->app);
}

Shell::~Shell() {
  Parts& p = *parts_;
  // What the user sees goes first: from here on no window, dialog or menu-bar icon answers, and
  // nothing on screen waits for what follows.
  p.app->exit(0);
  // Ports that wait on the user or the desktop answer now.
  p.dialogs->shut_down();
  p.opener->shut_down();
  p.tray->remove();
  if (p.pet_window) p.pet_window->hide();
  p.main_window->hide();
  // The event loop has ended: the display server learns of the hidden windows only when asked.
  QGuiApplication::sync();

  // Then everything that may wait on a peer is told to stop, all before any is waited for: the
  // self-update's download, the pet's cursor loop, queued commands (answered "cancelled"), and
  // through the launcher's stop flag every job (a running one pauses and keeps its staging),
  // launcher thread and command in flight.
  const std::size_t left = stop_within_quit_wait(
      [&p](std::chrono::steady_clock::time_point started) {
        return quit::stop({.self_update = p.options.self_update,
                           .pet_loop = std::move(p.pet_loop),
                           .launcher = p.launcher,
                           .dispatcher = std::move(p.dispatcher)},
                          started);
      },
      p.options.end_at_once);
  p.main_window.reset();
  // After the windows, whose pages it serves.
  p.profile.reset();
  if (left > 0) end_now(p.options.end_at_once);
}

}  // namespace orvel_launcher::shell
