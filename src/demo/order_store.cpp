// SPDX-License-Identifier: Apache-2.0
// The order database. Several requests may run at once, each its own
// process: SQLite's file locking keeps them apart, and a busy database is
// waited for rather than reported.
#include "order_store.h"

#include "text.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

static sqlite3 *database = nullptr;

namespace {

// A prepared statement, finalized when it goes.
struct Statement {
    sqlite3_stmt *handle = nullptr;
    Statement(const char *sql, std::string &error)
    {
        if (sqlite3_prepare_v2(database, sql, -1, &handle, nullptr) != SQLITE_OK)
            error = sqlite3_errmsg(database);
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool bind(int index, const std::string &text)
    {
        return sqlite3_bind_text(handle, index, text.data(), (int)text.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    std::string column_text(int index)
    {
        const unsigned char *text = sqlite3_column_text(handle, index);
        return text == nullptr ? "" : std::string((const char *)text, (size_t)sqlite3_column_bytes(handle, index));
    }
};

struct SampleOrder {
    const char *customer;
    const char *item;
    int quantity;
};

} // namespace

static const SampleOrder sample_orders[] = {
    {"Ada Lovelace", "Brass gear wheels", 12},  {"Grace Hopper", "Nanosecond wire lengths", 100},
    {"O'Brien & Sons", "Garden hose, 20 m", 3}, {"Margaret Hamilton", "Core rope memory", 1},
    {"Alan Turing", "Paper tape", 40},
};

static bool run(const char *sql, std::string &error)
{
    char *message = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message != nullptr ? message : sqlite3_errmsg(database);
    sqlite3_free(message);
    return false;
}

static int schema_version(std::string &error)
{
    Statement version("PRAGMA user_version", error);
    return version.handle != nullptr && sqlite3_step(version.handle) == SQLITE_ROW
               ? sqlite3_column_int(version.handle, 0)
               : -1;
}

static bool make_table(std::string &error)
{
    if (!run("CREATE TABLE orders ("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " customer TEXT NOT NULL,"
             " item TEXT NOT NULL,"
             " quantity INTEGER NOT NULL,"
             " placed TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M', 'now')));"
             "PRAGMA user_version = 1",
             error))
        return false;
    for (const SampleOrder &sample : sample_orders) {
        long long id;
        if (!add_order({0, sample.customer, sample.item, sample.quantity, ""}, id, error))
            return false;
    }
    return true;
}

// The first request makes the table. The version is looked at again
// under the write lock, as another request may have made it meanwhile.
static bool create_schema(std::string &error)
{
    if (!run("BEGIN IMMEDIATE", error))
        return false;
    int version = schema_version(error);
    if ((version > 0 || (version == 0 && make_table(error))) && run("COMMIT", error))
        return true;
    std::string ignored;
    run("ROLLBACK", ignored);
    return false;
}

bool open_order_store(const std::string &directory, std::string &error)
{
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + strerror(errno);
        return false;
    }
    std::string path = directory + "/orders.db";
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        error = path + ": " + (database != nullptr ? sqlite3_errmsg(database) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(database, 5000);
    int version = schema_version(error);
    return version > 0 || (version == 0 && create_schema(error));
}

// case_folded(text): the text with its letters in one case, for a search
// that ignores case beyond ASCII.
static void case_folded_function(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const unsigned char *text = sqlite3_value_text(arguments[0]);
    if (text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    std::string folded = case_folded(std::string((const char *)text, (size_t)sqlite3_value_bytes(arguments[0])));
    sqlite3_result_text(context, folded.data(), (int)folded.size(), SQLITE_TRANSIENT);
}

static bool register_case_folding(std::string &error)
{
    if (!prepare_case_folding(error))
        return false;
    if (sqlite3_create_function(database, "case_folded", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                case_folded_function, nullptr, nullptr) == SQLITE_OK)
        return true;
    error = sqlite3_errmsg(database);
    return false;
}

bool search_orders(const std::string &term, int limit, const std::function<void(const Order &)> &each,
                   std::string &error)
{
    if (!register_case_folding(error))
        return false;
    // Every stored text is well-formed UTF-8, so a term that is not holds
    // in none of them (while instr() might match a stray lead byte).
    if (!code_points(term))
        return true;
    // instr() compares the folded texts as they are: no character of the
    // term is a wildcard.
    Statement search("SELECT id, customer, item, quantity, placed FROM orders"
                     " WHERE instr(case_folded(customer), ?1) > 0 OR instr(case_folded(item), ?1) > 0"
                     " ORDER BY id DESC LIMIT ?2",
                     error);
    if (search.handle == nullptr || !search.bind(1, case_folded(term)) ||
        sqlite3_bind_int(search.handle, 2, limit) != SQLITE_OK) {
        error = sqlite3_errmsg(database);
        return false;
    }
    int step;
    while ((step = sqlite3_step(search.handle)) == SQLITE_ROW) {
        each({sqlite3_column_int64(search.handle, 0), search.column_text(1), search.column_text(2),
              sqlite3_column_int(search.handle, 3), search.column_text(4)});
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(database);
        return false;
    }
    return true;
}

bool add_order(const Order &order, long long &id, std::string &error)
{
    Statement insert("INSERT INTO orders (customer, item, quantity) VALUES (?1, ?2, ?3)", error);
    if (insert.handle == nullptr || !insert.bind(1, order.customer) || !insert.bind(2, order.item) ||
        sqlite3_bind_int(insert.handle, 3, order.quantity) != SQLITE_OK || sqlite3_step(insert.handle) != SQLITE_DONE) {
        error = sqlite3_errmsg(database);
        return false;
    }
    id = sqlite3_last_insert_rowid(database);
    return true;
}
