/*
 * Serves page and media requests from callbacks instead of the network. `register_url_schemes`
 * declares the schemes, then `install_url_schemes` gives a profile one `SchemeHandler` for each. A
 * handler turns its callback's `SchemeReply` into either a body or a failure of the job.
 */
#include "url_schemes.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace orvel_launcher::shell {

std::string page_url(std::string_view page) {
  return std::string(kPageScheme) + "://" + kSchemeHost + "/" + std::string(page);
}

void register_url_schemes() {
  for (const char* name : {kPageScheme, kMediaScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

SchemeHandler::SchemeHandler(SchemeServe serve, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), serve_(std::move(serve)) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (url.host() != QLatin1String(kSchemeHost)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  SchemeReply reply = serve_(url.path(QUrl::FullyEncoded).toStdString());
  if (reply.status != 200) {
    // The reply's body is dropped here: 404 becomes UrlNotFound, and another status, such as 500,
    // becomes RequestFailed.
    job->fail(reply.status == 404 ? QWebEngineUrlRequestJob::UrlNotFound
                                  : QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The engine reads the buffer after this method returns, so the job owns it and deletes it when
  // the request ends.
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(reply.body));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(reply.content_type), body);
}

void install_url_schemes(QWebEngineProfile& profile, SchemeServe pages, SchemeServe media) {
  // The profile doesn't take ownership of an installed handler; as its parent, it deletes the
  // handler with itself.
  profile.installUrlSchemeHandler(kPageScheme, new SchemeHandler(std::move(pages), &profile));
  profile.installUrlSchemeHandler(kMediaScheme, new SchemeHandler(std::move(media), &profile));
}

}  // namespace orvel_launcher::shell
