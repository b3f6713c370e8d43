#pragma once
// The slot for the open settings database. Start-up registers it empty; opening the database
// fills it. The database itself is not built yet.
namespace quorvel::db {

struct DbState {};

}  // namespace quorvel::db
