// SPDX-License-Identifier: Apache-2.0
// The one HTTP response of this process: status line, header block and
// the error documents, written to the client stream. The status line and
// the header block are each written at most once, so a module and the
// error path can both call the writers.
#pragma once

#include <string>
#include <string_view>

class ClientStream;
struct Request;

const char *reason_phrase(int status);

class Response {
public:
    explicit Response(ClientStream &client) : client_(client) {}

    int status = 200;
    int content_length = 0; // sent when above 0
    std::string content_type;
    std::string connection = "close";
    std::string server = "CXAppServer";
    std::string content_disposition;
    std::string expires;
    std::string pragma;
    std::string cache_control;
    std::string location;
    std::string last_modified;
    std::string retry_after;          // seconds, for a 503 that passes soon
    bool ask_for_credentials = false; // WWW-Authenticate: Basic
    // The connection may carry another request after this answer: the
    // answer is framed (client_stream.h) unless its status is a server
    // error or a refusal (400, 408, 413, 414, 431, 501, 505), or more of
    // the request's body is unread than is drained.
    bool keep_alive = false;

    // The protocol of the status line: the request's own when it is one
    // this server speaks, else HTTP/1.1.
    void answer_protocol(std::string_view request_protocol);

    // The status line is settled here and goes out with the header block,
    // in one write, so a small answer takes few packets.
    void write_status_line();
    enum class Ending { open, with_content_type };
    // With `with_content_type` the block names the content type and ends
    // with its blank line; an open block is ended by whoever writes next
    // (the blank line also follows a 307, whose answer has no body).
    // `rest`, when given, goes out in the same write after the block.
    void write_headers(Ending ending, std::string_view rest = {});
    bool status_sent() const { return sent_status_ != 0; }
    // The status that the status line carried; 0 before it went out.
    int sent_status() const { return sent_status_; }
    bool headers_sent() const { return headers_sent_; }

    ClientStream &client() { return client_; }

private:
    bool framed() const;

    ClientStream &client_;
    std::string protocol_ = "HTTP/1.1";
    int sent_status_ = 0;
    std::string status_line_; // settled, not yet written
    bool headers_sent_ = false;
};

// The error document for `title` in the form the request's Accept header
// asks for (problem+json, problem+xml or the HTML page for people), after
// the status line and headers when they are not out yet. Each carries the
// request's reference; the HTML page shows the title for a 4xx only.
void write_error_document(Response &response, const Request &request, std::string_view title);
