// SPDX-License-Identifier: Apache-2.0
// The demo's orders in an SQLite database file, orders.db in the
// application's data directory: made with a few sample orders on first
// use, searched and added to with every value bound as a parameter.
#pragma once

#include <functional>
#include <string>

struct Order {
    long long id = 0;
    std::string customer;
    std::string item;
    int quantity = 0;
    std::string placed; // "YYYY-MM-DD HH:MM", UTC
};

bool open_order_store(const std::string &directory, std::string &error);

// The newest orders (at most `limit`) whose customer or item holds `term`
// (letters of any script in any case); an empty term matches every order.
bool search_orders(const std::string &term, int limit, const std::function<void(const Order &)> &each,
                   std::string &error);

bool add_order(const Order &order, long long &id, std::string &error);
