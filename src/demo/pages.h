// SPDX-License-Identifier: Apache-2.0
// The demo's pages, one per LOCAL program: ORDERS (the list with its
// search form), NEW (the form for a new order) and ADD (takes the form).
#pragma once

void orders_page();
void new_order_page();
void add_order_page();
