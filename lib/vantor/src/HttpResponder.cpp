/*
 * Builds the answers to plain HTTP requests. RespondToHttp tries the health path first and then
 * the files under wwwDir; the refusals are separate entry points for requests that are not to be
 * served. Served answers take their keep-alive from the request through SetCommon, while a 400 or
 * 403 turns it off. Only the ordinary health answer consults the origin policy. Each response is
 * handed over whole in a message_generator, which owns it while it is being written.
 */
#include "HttpResponder.h"

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>

#include "OriginPolicy.h"
#include "WebRoot.h"

#ifndef VANTOR_SERVICE_VERSION
#error "VANTOR_SERVICE_VERSION is set by the build"
#endif

namespace vantor {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kServerName = "quintar";
// JSON members without the braces, so that both health bodies can put their own members after
// them.
constexpr const char* kHealthFields = "\"service\":\"quintar\",\"version\":\"" VANTOR_SERVICE_VERSION "\"";

template <class Body>
void SetCommon(http::response<Body>& response, const HttpRequest& request) {
  response.set(http::field::server, kServerName);
  response.keep_alive(request.keep_alive());
}

// A HEAD request gets the same headers as GET, the length of the text included, but no body. That
// is why the length is set from the text and not from the body.
http::message_generator TextResponse(const HttpRequest& request, http::status status, const char* text) {
  http::response<http::string_body> response{status, request.version()};
  SetCommon(response, request);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (request.method() != http::verb::head) response.body() = text;
  response.content_length(std::char_traits<char>::length(text));
  return response;
}

http::message_generator NotFound(const HttpRequest& request) {
  return TextResponse(request, http::status::not_found, "Not Found\n");
}

bool IsGetOrHead(const HttpRequest& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

const char* StateName(OriginState state) {
  switch (state) {
    case OriginState::Allowed:
      return "allowed";
    case OriginState::Blocked:
      return "blocked";
    case OriginState::Refused:
      return "refused";
    case OriginState::Pending:
      return "pending";
    case OriginState::Unknown:
      // Unknown leaves the switch for the return below, which also gives a value outside the
      // enumeration a name.
      break;
  }
  return "unknown";
}

// A page sees a refused WebSocket handshake only as a failed connection, and one that waits
// for the user's answer as one that takes long; so a request that carries a page's Origin
// learns here what the handshake makes of that origin, and nothing more. "originAllowed":
// whether it connects now (Kept: pages read it); "origin": "allowed", "blocked" (by the
// user), "refused" (never asked about, not listed), "pending" (the user has not answered),
// "unknown" (its next handshake asks).
std::string HealthBody(const HttpRequest& request, COriginPolicy& origins) {
  // The object stays open until the return adds the brace. With an Origin that is pending, the
  // members `"originAllowed":false,"origin":"pending"` follow the service and version; without an
  // Origin header the body ends after those two.
  std::string body = std::string("{") + kHealthFields;
  const auto origin = request.find(http::field::origin);
  if (origin != request.end()) {
    const OriginState state = origins.StateOf(std::string_view(origin->value().data(), origin->value().size()));
    body += state == OriginState::Allowed ? ",\"originAllowed\":true" : ",\"originAllowed\":false";
    body += std::string(",\"origin\":\"") + StateName(state) + "\"";
  }
  return body + "}";
}

http::message_generator Health(const HttpRequest& request, COriginPolicy& origins) {
  const std::string body = HealthBody(request, origins);
  http::response<http::string_body> response{http::status::ok, request.version()};
  SetCommon(response, request);
  response.set(http::field::content_type, "application/json");
  // The state of an origin can change between two requests, so a stored answer could mislead the
  // page.
  response.set(http::field::cache_control, "no-store");
  // Lets a page of any origin read the answer; a blocked or refused one could not learn its state
  // otherwise.
  response.set(http::field::access_control_allow_origin, "*");
  // The body depends on the Origin header, so a cache must not reuse it for another origin.
  response.set(http::field::vary, "Origin");
  if (request.method() != http::verb::head) response.body() = body;
  response.content_length(body.size());
  return response;
}

// The CORS preflight a page sends before GET /health, including the private-network
// question a browser asks before a public page may reach a loopback service.
http::message_generator HealthPreflight(const HttpRequest& request) {
  http::response<http::empty_body> response{http::status::no_content, request.version()};
  SetCommon(response, request);
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_methods, "GET, HEAD, OPTIONS");
  auto asked = request.find(http::field::access_control_request_headers);
  // Names back whatever headers the browser asked about, so that a page's extra request headers do
  // not make the preflight fail.
  if (asked != request.end()) response.set(http::field::access_control_allow_headers, asked->value());
  response.set("Access-Control-Allow-Private-Network", "true");
  // In seconds: a browser may reuse this answer for up to ten minutes before it asks again.
  response.set(http::field::access_control_max_age, "600");
  return response;
}

// Opens the file before choosing the kind of response, since a failed open becomes a 404 and HEAD
// needs the size as well. For HEAD the file is closed again on return, unread.
http::message_generator File(const HttpRequest& request, const std::string& path) {
  beast::error_code ec;
  http::file_body::value_type body;
  body.open(path.c_str(), beast::file_mode::scan, ec);
  if (ec) return NotFound(request);
  // Taken now because the body is moved into the response below, before setHeaders needs the size.
  const auto size = body.size();
  auto setHeaders = [&](auto& response) {
    SetCommon(response, request);
    response.set(http::field::content_type, ContentTypeFor(path));
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.content_length(size);
  };
  if (request.method() == http::verb::head) {
    http::response<http::empty_body> response{http::status::ok, request.version()};
    setHeaders(response);
    return response;
  }
  // The first tuple constructs the body from the open file, the second the header from status and
  // version. The file moves into the response and stays open until that is destroyed.
  http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, request.version())};
  setHeaders(response);
  return response;
}

}  // namespace

// "/health" is matched before any file lookup, so a file of that name in wwwDir is not served.
// Other methods get 404 here, as a missing file does.
http::message_generator RespondToHttp(const HttpRequest& request, const std::string& wwwDir,
                                      COriginPolicy& origins) {
  const std::string_view path = TargetPath(request.target());
  if (path == "/health") {
    if (IsGetOrHead(request)) return Health(request, origins);
    if (request.method() == http::verb::options) return HealthPreflight(request);
    return NotFound(request);
  }
  if (!IsGetOrHead(request)) return NotFound(request);
  std::optional<std::string> file = ResolveWebFile(request.target(), wwwDir);
  if (!file) return NotFound(request);
  return File(request, *file);
}

namespace {

// Unlike TextResponse it ignores the request's keep-alive wish, so that the connection ends with
// this answer. prepare_payload derives the content length from the body, which must therefore be
// set before it.
http::message_generator Closing(const HttpRequest& request, http::status status, const char* text) {
  http::response<http::string_body> response{status, request.version()};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.keep_alive(false);
  response.body() = text;
  response.prepare_payload();
  return response;
}

}  // namespace

http::message_generator Refuse(const HttpRequest& request) {
  return Closing(request, http::status::forbidden, "Forbidden\n");
}

http::message_generator RefuseOtherUser(const HttpRequest& request) {
  // The path is tested before the method, so that only the health path gets the preflight or the
  // JSON reason.
  if (TargetPath(request.target()) != "/health") return Refuse(request);
  if (request.method() == http::verb::options) return HealthPreflight(request);
  if (!IsGetOrHead(request)) return Refuse(request);
  // Starts with the same service and version members as the ordinary health answer, so a client
  // can recognise the service despite the 403. It says nothing about the request's origin.
  const std::string body = std::string("{") + kHealthFields +
                           ",\"error\":\"other-user\",\"reason\":\"this Quintar belongs to another user of this "
                           "machine; each user needs a port of their own\"}";
  http::response<http::string_body> response{http::status::forbidden, request.version()};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  // Without this header a browser would hide the body, and with it the reason, from the page that
  // asked.
  response.set(http::field::access_control_allow_origin, "*");
  response.keep_alive(false);
  if (request.method() != http::verb::head) response.body() = body;
  response.content_length(body.size());
  return response;
}

http::message_generator RefuseMalformed(const HttpRequest& request) {
  return Closing(request, http::status::bad_request, "Bad Request\n");
}

}  // namespace vantor
