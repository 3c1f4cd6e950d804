// The documentation tab: the built-in manual, whose "Database" section
// lists the configured platform's parameters from its dbdoc.html.
#include "modules/dashboard/mod_config.h"

#include "modules/dashboard/config_files.h"
#include "config/config_lists.h"
#include "modules/dashboard/swap_tags.h"

static const char default_database_doc[] =
    "<li id=\"database_required\"><h3 class=\"docs_sub_item\">Required Parameters</h3><p>The \"Required "
    "Parameters\" section includes all of the paramters that must be set for the software to operate "
    "correctly.<br><br><u>Platform</u> Select the Corvex database platform type that you are using with your "
    "dashboard. Other required &amp; optional parameters vary depending on the platform selected.</p></li>";

int modconf_tab_docs()
{
    char platform[1024] = "";
    get_module_setting("dbc", "dbType", platform, sizeof platform);
    if (!plain_name(platform)) {
        add_swap_tag("[DBDOC]", default_database_doc, -1);
        return 1;
    }
    char directory[1024];
    platform_directory(directory, sizeof directory, platform);
    add_swap_tag_from_file("[DBDOC]", directory, "dbdoc.html", default_database_doc);
    return 1;
}
