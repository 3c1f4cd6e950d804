// SPDX-License-Identifier: Apache-2.0
// The http_request sub-mode: options and usage, the URL taken apart, the
// connection and the request as it goes on the wire. The answer is read
// in http_response.cpp.
#include "tools/http_client.h"
#include "base/build_info.h"
#include "tools/program_banner.h"
#include "tools/tools.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The longest host name taken from the URL, and the longest error message.
static constexpr size_t max_host_bytes = 255;
// fail cuts longer failure messages to this many bytes.
static constexpr size_t max_error_bytes = 1023;
// The POST body goes out in pieces of this size.
static constexpr size_t post_piece_bytes = 2047;

static void print_usage()
{
    print_usage_head("HTTP Client mode");
    printf("-v/-?\t\t\tDisplay Version and Usage Information\n");
    printf("-u <url>\t\tThe URL that you wish to connect to.\n");
    printf("-m <method>\tThe http request method, one of POST,GET, or HEAD.\n");
    printf("-o <file>\t\tOutput file.  By default, the results are shown in stanard out.\n");
    printf("-p <file>\t\tThe system path to a file containing your url-encoded post data if applicable.\n");
    printf("-h\t\t\t\tIf specified, the http headers from the server will be included in the output.\n");
    printf("-s\t\t\t\tDisplay a status bar.  Requires the -o flag.\n");
    printf("\n");
}

// Zero, negative or non-numeric text gives the default. For example, "abc" reads as 0 and gives
// 60, and "90000" is lowered to 86400.
static int wait_seconds(const char *text)
{
    int seconds = atoi(text);
    if (seconds <= 0)
        return default_http_timeout_seconds;
    return seconds > max_http_timeout_seconds ? max_http_timeout_seconds : seconds;
}

// An unknown method word leaves the method as it was.
static void take_method(std::string_view word, HttpMethod &method)
{
    if (starts_with_nocase(word, "post"))
        method = HttpMethod::post;
    else if (starts_with_nocase(word, "head"))
        method = HttpMethod::head;
    else if (starts_with_nocase(word, "get"))
        method = HttpMethod::get;
}

// With no argument after the program name, the defaults come back unchanged: a GET with an empty
// URL, which check_url then rejects.
std::optional<HttpClientOptions> read_http_client_options(int argc, char **argv)
{
    HttpClientOptions options;
    if (argc <= 1)
        return options;
    // The sub-mode word stands where getopt expects the program's name.
    optind = 1;
    int option;
    while ((option = getopt(argc - 1, argv + 1, "shm:u:o:p:t:v?")) != -1) {
        switch (option) {
        case 'u': options.url = cut(optarg, max_http_option_bytes); break;
        case 'o': options.output_path = cut(optarg, max_http_option_bytes); break;
        case 'p': options.post_data_path = cut(optarg, max_http_option_bytes); break;
        case 'h': options.copy_head = true; break;
        case 's': options.show_progress = true; break;
        case 't': options.timeout_seconds = wait_seconds(optarg); break;
        case 'm': take_method(optarg, options.method); break;
        // -v, -? and any unknown option show the usage and return nullopt, and http_request_main
        // then exits with 0.
        default: print_usage(); return std::nullopt;
        }
    }
    return options;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

void HttpClient::fail(std::string_view message)
{
    error_ = cut(message, max_error_bytes);
}

// Only plain http is spoken; fetching an https URL in the clear would
// hand its secrets to the network.
static bool is_http_scheme(std::string_view url)
{
    return url.find(':') == 4 && starts_with_nocase(url, "http");
}

// Where the `n`th `c` (from 1) stands in `text`, or npos.
static size_t nth_position(std::string_view text, char c, int n)
{
    size_t at = text.find(c);
    for (int i = 1; i < n && at != std::string_view::npos; i++)
        at = text.find(c, at + 1);
    return at;
}

// The digits at the start of `text`; the reading stops once the number
// is beyond any port, so that a long run of digits cannot overflow.
static int port_number(std::string_view text)
{
    // "8080/x" gives 8080. "999999" stops after 99999, once the number is past 65535, and
    // connect_to_host then rejects that port.
    int port = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9' || port > 65535)
            break;
        port = port * 10 + (digit - '0');
    }
    return port;
}

void HttpClient::split_url()
{
    std::string_view url = options_.url;
    // Everything after the scheme's colon, trimmed; without a leading "//" the host stays empty
    // and the connection fails later.
    std::string_view rest = trim_view(url.substr(url.find(':') + 1));
    if (rest.starts_with("//")) {
        std::string_view host = rest.substr(2);
        // The host ends at the first '/' and is cut to max_host_bytes.
        host = host.substr(0, std::min(host.find('/'), max_host_bytes));
        size_t colon = host.find(':');
        // A colon at the very start is not read as a port separator. "h:" gives port 0, which
        // connect_to_host rejects.
        if (colon != std::string_view::npos && colon > 0) {
            port_ = port_number(host.substr(colon + 1));
            host = host.substr(0, colon);
        }
        host_ = host;
    }
    size_t path = nth_position(url, '/', 3);
    target_ = path == std::string_view::npos ? "/" : std::string(url.substr(path));
}

void HttpClient::open_post_data()
{
    struct stat status;
    if (options_.post_data_path.empty()) {
        fail("You must specify a post data input file when selecting the POST method.");
    } else if (stat(options_.post_data_path.c_str(), &status) != 0) {
        fail("stat failed, cannot open post data input file.");
    } else {
        // The body's length comes from the stat done before the open and goes into Content-Length.
        post_data_ = OwnedDescriptor(open(options_.post_data_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!post_data_.valid())
            fail("fopen failed, cannot open post data input file.");
        else
            post_length_ = status.st_size;
    }
}

void HttpClient::connect_to_host()
{
    struct addrinfo hints = {}, *addresses = nullptr;
    // Only IPv4 is asked for, and the first address returned is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (host_.empty() || getaddrinfo(host_.c_str(), nullptr, &hints, &addresses) != 0) {
        fail(format_text("Cannot determine hostname: \"%s\"", host_.c_str()));
        return;
    }
    struct sockaddr_in address = *(struct sockaddr_in *)addresses->ai_addr;
    freeaddrinfo(addresses);
    connection_ = OwnedDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection_.valid()) {
        fail("Cannot create socket.");
        return;
    }
    // On Linux the send limit also bounds connect().
    struct timeval limit = {options_.timeout_seconds, 0};
    // These limits make a silent server end a recv with EAGAIN, which report_failed_read turns
    // into the timeout message.
    setsockopt(connection_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connection_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    address.sin_port = htons((uint16_t)port_);
    // The uint16_t cast above is harmless because any port outside 1..65535 is refused here before
    // connect is tried.
    bool port_valid = port_ > 0 && port_ <= 65535;
    if (!port_valid || connect(connection_.get(), (struct sockaddr *)&address, sizeof address) != 0)
        fail("Cannot connect to remote host (incorrect port?).");
}

void HttpClient::send_bytes(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a peer that has closed give an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t sent = send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return; // the reply, or its absence, tells what the server made of it
        bytes.remove_prefix((size_t)sent);
    }
}

static std::string_view method_name(HttpMethod method)
{
    switch (method) {
    case HttpMethod::post: return "POST";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::get: break;
    }
    return "GET";
}

void HttpClient::send_request()
{
    std::string head = std::string(method_name(options_.method)) + " " + target_ + " HTTP/1.1\n";
    head += "Host: " + host_ + "\nConnection: close\n";
    if (options_.method == HttpMethod::post)
        head += "Content-Length: " + std::to_string(post_length_) + "\n";
    head += "User-Agent: cxAppServer/" + std::string(program_version) + "\n\n";
    send_bytes(head);
    if (options_.method != HttpMethod::post)
        return;
    char piece[post_piece_bytes];
    ssize_t length;
    // A read error ends the body just like end of file.
    while ((length = read(post_data_.get(), piece, sizeof piece)) > 0)
        send_bytes(std::string_view(piece, (size_t)length));
}

void HttpClient::open_output()
{
    if (options_.output_path.empty())
        return;
    // The output file is opened only after the request has gone out, so a bad -o path is reported
    // after the server has been asked.
    output_.reset(fopen(options_.output_path.c_str(), "wb"));
    if (!output_)
        fail(format_text("Cannot open output file: '%s'\n", options_.output_path.c_str()));
}

void HttpClient::check_url()
{
    if (options_.url.empty()) {
        fail("URL (-u) is a required parameter.");
        return;
    }
    // The URL is trimmed before the scheme check and the split, so surrounding white space does
    // not move the colon off index 4.
    options_.url = std::string(trim_view(options_.url));
    if (!is_http_scheme(options_.url)) {
        fail(format_text("Only http:// URLs can be fetched: '%s'", options_.url.c_str()));
        return;
    }
    split_url();
    // The POST body file is checked before any connection is made.
    if (options_.method == HttpMethod::post)
        open_post_data();
}

int HttpClient::run()
{
    // Each step runs only when no earlier one failed, so the message printed comes from the first
    // failing step or from reading the answer.
    check_url();
    if (!failed())
        connect_to_host();
    if (!failed())
        send_request();
    if (!failed())
        open_output();
    if (!failed())
        read_response();
    if (failed())
        printf("ERROR: %s\n", error_->c_str());
    return failed() ? 1 : 0;
}

void HttpClient::read_response_from(OwnedDescriptor connection, OwnedStream output)
{
    // Whatever connection and output this client held before are released and replaced by the ones
    // given.
    connection_ = std::move(connection);
    output_ = std::move(output);
    read_response();
}

int http_request_main(int argc, char **argv)
{
    // Showing the usage is not a failure: it exits with 0.
    std::optional<HttpClientOptions> options = read_http_client_options(argc, argv);
    if (!options)
        return 0;
    return HttpClient(std::move(*options)).run();
}
