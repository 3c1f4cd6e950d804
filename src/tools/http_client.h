// SPDX-License-Identifier: Apache-2.0
// The http_request sub-mode: one GET, HEAD or POST over plain TCP, the
// answer written to standard output or a file. HttpClient owns what a run
// opens: the connection, the POST body file and the output file.
#pragma once

#include "base/files.h"

#include <optional>
#include <string>
#include <string_view>

enum class HttpMethod { get, post, head };

// The longest texts taken from the command line; longer ones are cut.
constexpr size_t max_http_option_bytes = 1023;
// A server that stops answering must not hold the run for ever: the
// longest wait on any one read or write, -t within its bounds.
constexpr int default_http_timeout_seconds = 60;
constexpr int max_http_timeout_seconds = 86400;

struct HttpClientOptions {
    std::string url;            // -u
    std::string output_path;    // -o; "" for standard output
    std::string post_data_path; // -p
    HttpMethod method = HttpMethod::get;
    bool copy_head = false;     // -h: the answer's head goes out before the body
    bool show_progress = false; // -s: a progress line, when the body goes to a file
    int timeout_seconds = default_http_timeout_seconds;
};

// The options of argv[1] on (argv[0] is the program); nullopt when the
// usage text was asked for (-v, -?) or shown for an unknown option.
std::optional<HttpClientOptions> read_http_client_options(int argc, char **argv);

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options);

    // The whole run; "ERROR: <message>" is printed after a failure.
    // Returns the exit status: 1 after a failure, else 0.
    int run();
    // The answer read from a connection made elsewhere into an output
    // opened elsewhere (null for standard output): the fuzz harness's
    // socket pair and memory file.
    void read_response_from(OwnedDescriptor connection, OwnedStream output);

    bool failed() const { return error_.has_value(); }

private:
    // A later failure replaces the message of an earlier one.
    void fail(std::string_view message);

    void check_url();
    void split_url();
    void open_post_data();
    void connect_to_host();
    void send_bytes(std::string_view bytes);
    void send_request();
    void open_output();

    // http_response.cpp: reading the answer.
    void read_response();
    bool read_head();
    void take_header_line(std::string_view line);
    void read_plain_body();
    void read_chunked_body();
    bool read_chunk(int size, long long &total);
    void check_chunk_terminator();
    void report_failed_read(int error_number, const char *closed_text);
    void write_output(std::string_view bytes);
    void show_progress(long long total);

    HttpClientOptions options_;
    std::string host_;
    int port_ = 80;
    std::string target_; // the request line's target: the URL from its path on
    long long post_length_ = 0;
    OwnedDescriptor post_data_;
    OwnedDescriptor connection_;
    OwnedStream output_; // null for standard output
    int content_length_ = 0;
    bool chunked_ = false;
    std::optional<std::string> error_;
};
