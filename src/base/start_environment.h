// SPDX-License-Identifier: Apache-2.0
// The process's environment as it started. The database programs inherit
// the server's environment, which the connector fills for each request
// (its platform's entries, its attempt numbers); on a kept connection
// each request begins from the environment the process started with, so
// nothing of one request's reaches the next one's programs.
#pragma once

// Takes the copy; once, before the first request.
void keep_start_environment();

// Makes the environment the copy again.
void restore_start_environment();
