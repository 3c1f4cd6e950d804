// SPDX-License-Identifier: Apache-2.0
// The request's variables as the dashboard reads them.
//
// Variables come from the query string and, for a POST, from its
// form-encoded body. `query_value` finds the first of a name wherever it
// came from. Anything that changes a file or runs a database command reads
// its fields with `form_value` instead, which sees only the body of a POST
// sent from the dashboard's own pages, so that a link or a foreign page
// cannot make an administrator's browser change the server.
#pragma once

#include "base/outcome.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RequestContext;

// The longest piece of a query string or body ("name=value") that is
// read; the rest of it is dropped.
constexpr size_t max_variable_piece_bytes = 1023;

enum class VariableSource { query_string, form_body };

class RequestVariables {
public:
    void add_query(std::string_view query);
    void add_form_body(std::string_view body);
    // The body came from this server's own pages.
    void accept_form() { form_accepted_ = true; }

    std::optional<std::string> query_value(std::string_view name) const;
    std::optional<std::string> form_value(std::string_view name) const;
    // The same, empty when there is none.
    std::string query_text(std::string_view name) const { return query_value(name).value_or(""); }
    std::string form_text(std::string_view name) const { return form_value(name).value_or(""); }

private:
    struct Variable {
        std::string name;
        std::string value;
        VariableSource source;
    };
    void add_pieces(std::string_view text, VariableSource source);

    std::vector<Variable> variables_;
    bool form_accepted_ = false;
};

// Reads the variables of the request: its query string and, for a POST
// of a form, its body. Fails 413 for a body beyond the forms' limit.
Outcome read_request_variables(RequestContext &context, RequestVariables &variables);
