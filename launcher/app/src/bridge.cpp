/*
 * Passes page calls to the command layer and brings answers and events back as signals. Each call
 * remembers the value of `document_` it arrived under, and its answer is sent only if that value
 * still stands.
 */
#include "bridge.h"

#include <QFile>
#include <QPointer>

#include "gui_thread.h"

// The bridge script is a resource of this static library, which Qt registers only when asked.
static void init_shell_resources() {
  // The macro does not work inside a namespace, so this function stays global.
  Q_INIT_RESOURCE(shell);
}

namespace orvel_launcher::shell {

namespace {

QString resource_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QString bridge_script() {
  init_shell_resources();
  return resource_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
         resource_text(QStringLiteral(":/orvel/bridge.js"));
}

Bridge::Bridge(std::string label, InvokeCommand invoke, std::function<void()> on_document,
               QObject* parent)
    : QObject(parent),
      label_(std::move(label)),
      invoke_(std::move(invoke)),
      on_document_(std::move(on_document)) {}

void Bridge::announce() {
  ++document_;
  if (on_document_) on_document_();
}

void Bridge::deliver(std::uint64_t handler, const std::string& argument) {
  Q_EMIT delivered(static_cast<double>(handler), QString::fromStdString(argument));
}

void Bridge::invoke(double id, const QString& command, const QString& args) {
  // The answer may come after the window is gone or its page reloaded: a call made under document
  // 1 is dropped once `announce` has raised the count to 2. The QPointer is tested first, as
  // `document_` must not be read from a deleted bridge.
  QPointer<Bridge> self(this);
  const std::uint64_t document = document_;
  invoke_(label_, command.toStdString(), args.toStdString(),
          [self, document, id](commands::Answer answer) {
            post_to_gui([self, document, id, answer = std::move(answer)] {
              if (!self || self->document_ != document) return;
              const bool ok = answer.has_value();
              Q_EMIT self->answered(id, ok, QString::fromStdString(ok ? *answer : answer.error()));
            });
          });
}

}  // namespace orvel_launcher::shell
