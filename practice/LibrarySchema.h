// The song library's tables: the schema a new library is made with, and the
// steps that bring an older one up to it, each on its own and whole (a step
// makes or drops its own tables). Private to the song library.
#pragma once

#include <span>

struct sqlite3;

namespace velnoria::practice::db {

// The version (PRAGMA user_version) of the current schema.
inline constexpr int kSchemaVersion = 7;

// The tables of the current schema, for a new library.
extern const char* const kSchema;

// A step from version `to - 1` to `to`. A step that makes a table anew in
// place of another (`remakes`) is taken with the references between tables
// left unchecked until it is done, and then checked.
struct SchemaStep {
    int to;
    const char* sql;
    bool remakes = false;
};
// Every step, from the first version's up to the current one, in order.
std::span<const SchemaStep> SchemaSteps();

// The file holds the current schema: each table and index a new library
// has, each column as a new library has it, no trigger or view (this
// program makes none), and keys its references can use.
bool HasCurrentSchema(sqlite3* db);

}  // namespace velnoria::practice::db
