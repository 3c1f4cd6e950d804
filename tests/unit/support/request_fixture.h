// SPDX-License-Identifier: Apache-2.0
// Unit-test fixture: fresh settings (FreshState), a client connection over
// a socket pair, and a request's context over both (RequestScope), for
// the tests of modules and of the entry routine's steps.
#pragma once

#include "connection.h"
#include "fresh_state.h"
#include "request_scope.h"

#include <memory>
#include <string>

class RequestFixture : public FreshState {
protected:
    // The current request, its connection and its context.
    Request &request() { return scope_->request; }
    Response &response() { return scope_->response; }
    RequestContext &context() { return scope_->context; }
    Connection &client() { return *client_; }

    // A new request on a new connection, for a test that runs more than
    // one (a connection's answer ends its output).
    void next_request()
    {
        scope_.reset();
        client_ = std::make_unique<Connection>();
        scope_ = std::make_unique<RequestScope>(settings, client_->stream);
    }

    // A new request `method` of `path`, with the handler and resource that
    // the entry routine derives from it.
    void start(const std::string &method, const std::string &path, const std::string &handler,
               const std::string &resource)
    {
        next_request();
        request().method = method;
        request().protocol = "HTTP/1.1";
        request().uri = path;
        request().path = path;
        request().handler = handler;
        request().resource = resource;
    }

    // Runs `module` on the current request as the entry routine does
    // (init, then execute); its outcome, with what reached the client in
    // `answer`.
    Outcome run(Module &module)
    {
        Outcome outcome = module.init(context());
        if (outcome.ok())
            outcome = module.execute(context());
        answer = client().answer();
        return outcome;
    }

    std::string answer;

private:
    std::unique_ptr<Connection> client_ = std::make_unique<Connection>();
    std::unique_ptr<RequestScope> scope_ = std::make_unique<RequestScope>(settings, client_->stream);
};
