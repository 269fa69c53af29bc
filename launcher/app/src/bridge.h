// One window's end of the pages' bridge: the object its page reaches as `orvel` through its
// QWebChannel, and the script that wraps it into `window.__ORVEL_BRIDGE__` (resources/bridge.js).
//
// A page's call arrives in `invoke` with the page's own call id; the bridge hands it to the
// command layer with the window's label, bound here when the window is made (a page cannot name
// another window), and the answer comes back to the page as `answered(id, ok, text)` exactly
// once. Events reach the page as `delivered(handler, {event, id, payload})`. A page loaded anew
// starts a new document: answers meant for the old one are dropped, never handed to a callback
// of the new page that happens to have the same number (the old page's event listeners are
// forgotten by the application port).
//
// Threads: `invoke` and the signals live on the GUI thread. The command layer answers from any
// thread; answers are posted to the GUI thread and never wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>

#include "orvel_launcher/commands.h"

namespace orvel_launcher::shell {

// Hands one call to the command layer: window label, command, JSON argument text, reply.
using InvokeCommand = std::function<void(std::string_view window, std::string_view command,
                                         std::string_view args_json, commands::Reply reply)>;

// qwebchannel.js followed by the bridge script: the source injected at document creation.
QString bridge_script();

class Bridge final : public QObject {
  Q_OBJECT

 public:
  Bridge(std::string label, InvokeCommand invoke, QObject* parent);

  const std::string& label() const { return label_; }

  // A new page starts loading: its calls and events start afresh.
  void new_document() { ++document_; }

  // GUI thread: calls the current page's callback `handler` with `argument` (JSON text).
  void deliver(std::uint64_t handler, const std::string& argument);

  // Called by the page.
  Q_INVOKABLE void invoke(double id, const QString& command, const QString& args);

 Q_SIGNALS:
  void answered(double id, bool ok, const QString& text);
  void delivered(double handler, const QString& text);

 private:
  const std::string label_;
  const InvokeCommand invoke_;
  std::uint64_t document_ = 1;  // grows with every page load
};

}  // namespace orvel_launcher::shell
