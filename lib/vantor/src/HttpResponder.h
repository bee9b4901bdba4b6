// Answers to plain HTTP requests on the WebSocket port: the pages in www/, GET /health for
// pages that look for the service (and whether their origin may connect), and the refusal
// of requests that fail the Host check.
#pragma once

#include <string>
#include <vector>

#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vantor {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// `allowedOrigins` is the page-origin list of the WebSocket handshake: GET /health tells a
// request with an Origin header whether that origin may open a WebSocket.
boost::beast::http::message_generator RespondToHttp(const HttpRequest& request, const std::string& wwwDir,
                                                    const std::vector<std::string>& allowedOrigins);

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
