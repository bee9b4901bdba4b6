// Answers to plain HTTP requests on the WebSocket port: the pages in www/, GET /health for
// pages that look for the service (and what it makes of their origin), and the refusals.
#pragma once

#include <string>
#include <vector>

#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vantor {

class COriginPolicy;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// GET /health tells a request with an Origin header what the handshake makes of that origin
// (`origins`): whether it may connect now, and whether the user blocked it, is being asked,
// or will be.
boost::beast::http::message_generator RespondToHttp(const HttpRequest& request, const std::string& wwwDir,
                                                    COriginPolicy& origins);

// 403, and the connection is closed after it.
boost::beast::http::message_generator Refuse(const HttpRequest& request);

// The answer to every request of another user's connection: GET /health is 403 with a short
// JSON reason (so that the other user's pages and installers learn that this port serves
// another user), its CORS preflight is answered as usual (a browser asks it first), and
// anything else is a plain 403. The connection is closed after a 403.
boost::beast::http::message_generator RefuseOtherUser(const HttpRequest& request);

// 400 for a request no browser sends, and the connection is closed after it.
boost::beast::http::message_generator RefuseMalformed(const HttpRequest& request);

}  // namespace vantor
