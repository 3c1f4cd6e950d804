// SPDX-License-Identifier: Apache-2.0
// The documentation tab: the built-in manual, whose "Database" section
// lists the configured platform's parameters from its dbdoc.html.
#include "modules/dashboard/tab_page.h"

#include "modules/dashboard/config_files.h"

// Fills the docs page's [DBDOC] tag with the Database section of the manual. It uses the
// configured platform's own dbdoc.html fragment when the platform name passes plain_name, and
// otherwise this built-in text about the Platform parameter.
static const char default_database_doc[] =
    "<li id=\"database_required\"><h3 class=\"docs_sub_item\">Required Parameters</h3><p>The \"Required "
    "Parameters\" section includes all of the paramters that must be set for the software to operate "
    "correctly.<br><br><u>Platform</u> Select the Corvex database platform type that you are using with your "
    "dashboard. Other required &amp; optional parameters vary depending on the platform selected.</p></li>";

void fill_docs_tab(TabPage &page)
{
    const std::string &platform = page.settings.database_platform;
    // A name that fails plain_name is never joined into a directory path, so the built-in text is
    // used in its place.
    if (!plain_name(platform)) {
        page.tags.add("[DBDOC]", default_database_doc);
        return;
    }
    page.tags.add_fragment_file("[DBDOC]", platform_directory(page.configuration(), platform), "dbdoc.html",
                                default_database_doc);
}
