// The pages' two URL schemes: "orvel://localhost/…" answers the packaged pages (pages::serve)
// and "orvel-media://localhost/…" the cached launcher images.
//
// `register_url_schemes` must run before the application object exists. Both schemes use the
// host syntax, are secure (the pages count as a secure context) and CORS-enabled (module scripts
// load in CORS mode); neither is exempt from the pages' content security policy. A handler
// answers GET requests for the host "localhost" only.
//
// Handlers run on the GUI thread, called by the web engine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace orvel_launcher::shell {

inline constexpr const char* kPageScheme = "orvel";
inline constexpr const char* kMediaScheme = "orvel-media";
inline constexpr const char* kSchemeHost = "localhost";

// The address of a packaged page, e.g. "orvel://localhost/index.html".
std::string page_url(std::string_view page);

// A scheme's answer to one request path.
struct SchemeReply {
  int status = 404;  // 200 answers `body`; anything else fails the request
  std::string content_type;
  std::string body;
};
// Answers the URL's path, still percent-encoded, without query.
using SchemeServe = std::function<SchemeReply(std::string_view path)>;

void register_url_schemes();

class SchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  SchemeHandler(SchemeServe serve, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  SchemeServe serve_;
};

// Installs `pages` for "orvel" and `media` for "orvel-media" on `profile`.
void install_url_schemes(QWebEngineProfile& profile, SchemeServe pages, SchemeServe media);

}  // namespace orvel_launcher::shell
