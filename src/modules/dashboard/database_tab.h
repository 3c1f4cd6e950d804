// The database tab's state for one request, shared by its parts: the
// platform record as the settings, the platform's defaults and the form
// make it, and what the tab reports.
#pragma once

#include "platform/database_status.h"
#include "modules/dashboard/swap_tags.h"

enum class DatabaseMode { display, platform, setup, install };

struct DatabaseTab {
    PlatformRecord record;
    DatabaseMode mode;
    char directory[1024]; // the platform's directory under core/, or empty
    char package[1024];   // "[DB_PACKAGE]": the directory, or the package directory entered
    char dm_acct_name[1024];
    char dm_acct_pass[1024];
    char dm_username[1024];
    char dm_password[1024];
    char dm_behavior[32];
    bool loaded;  // the platform's platform.conf was read
    bool changed; // the form chose another platform than the configured one
    bool success;
    bool line_break; // a form field held one; the error text names it
    char error[512];
    ResultsText results;
};

// Writes config/dbc_database.conf from the record; 0 with the reason in
// the tab's error text.
int write_database_config(DatabaseTab &tab);

// Checks the installation's values, runs the platform's installation
// commands and checks that the database then reports its dashboard
// software; the outcome is in the tab.
void install_dashboard_software(DatabaseTab &tab, char *version, int version_size);

// The platform selector's options: the configured platforms, the record's
// one marked, after "(select a platform)" when none is set.
std::string platform_options(const char *selected);
