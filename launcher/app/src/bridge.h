// One window's end of the pages' bridge: the object its page reaches as `orvel` through its
// QWebChannel, and the script that wraps it into `window.__ORVEL_BRIDGE__` (resources/bridge.js).
//
// A page's call arrives in `invoke` with the page's own call id; the bridge hands it to the
// command layer with the window's label, bound here when the window is made (a page cannot name
// another window), and the answer comes back to the page as `answered(id, ok, text)` exactly
// once. Events reach the page as `delivered(handler, {event, id, payload})`.
//
// A page load is a lifetime of its own. Its bridge script calls `announce` once its channel is
// up, before any call of its own; only then has a new document replaced the window's page (a
// navigation the shell refuses starts loading but replaces nothing). A call belongs to the
// document announced last when it arrives, and is answered only while that document is still the
// window's: the page before a reload may call until it is gone, and those answers are dropped.
// The script numbers each load's calls and callbacks apart from every other load's, so nothing
// that still reaches a later document is taken for its own.
//
// Threads: `invoke`, `announce` and the signals live on the GUI thread. The command layer answers
// from any thread; answers are posted to the GUI thread and never wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "orvel_launcher/commands/commands.h"

namespace orvel_launcher::shell {

// Hands one call to the command layer: window label, command, JSON argument text, reply.
using InvokeCommand = std::function<void(std::string_view window, std::string_view command,
                                         std::string_view args_json, commands::Reply reply)>;

// qwebchannel.js followed by the bridge script: the source injected at document creation.
QString bridge_script();

class Bridge final : public QObject {
  Q_OBJECT

 public:
  // `on_document` runs (GUI thread) each time a new document announces itself.
  Bridge(std::string label, InvokeCommand invoke, std::function<void()> on_document,
         QObject* parent);

  const std::string& label() const { return label_; }

  // GUI thread: calls the current page's callback `handler` with `argument` (JSON text).
  void deliver(std::uint64_t handler, const std::string& argument);

  // Called by the page.
  Q_INVOKABLE void invoke(double id, const QString& command, const QString& args);
  // Called by the page's bridge script once per document, before its first call.
  Q_INVOKABLE void announce();

 Q_SIGNALS:
  void answered(double id, bool ok, const QString& text);
  void delivered(double handler, const QString& text);

 private:
  const std::string label_;
  const InvokeCommand invoke_;
  const std::function<void()> on_document_;
  std::uint64_t document_ = 0;  // the documents announced so far
};

}  // namespace orvel_launcher::shell
