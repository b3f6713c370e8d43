#pragma once
// The slot for the open settings database: a lock around at most one connection.
// Start-up registers it empty; "db_open" fills it. The lock counts as poisoned once an
// exception has left a critical section: the connection may then be in any state, so every
// later user is refused with "DB mutex poisoned".
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "db/sqlite.h"

namespace quorvel::db {

inline constexpr std::string_view not_opened_text = "DB not opened";
inline constexpr std::string_view poisoned_text = "DB mutex poisoned";

struct DbState {
    std::mutex mutex;
    bool poisoned = false;                           // guarded by mutex
    std::unique_ptr<sqlite::Connection> connection;  // guarded by mutex
};

namespace detail {
// Marks the state poisoned when the scope is left by an exception.
class PoisonOnThrow {
public:
    explicit PoisonOnThrow(DbState& state) : state_(state), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnThrow() {
        if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
    }

private:
    DbState& state_;
    int exceptions_;
};
}  // namespace detail

// Holds the lock while body runs with the connection, or with nullptr when none is open.
// body returns std::expected<T, std::string>. A poisoned lock answers "DB mutex poisoned".
template <class F>
auto with_lock(DbState& state, F&& body) -> std::invoke_result_t<F, sqlite::Connection*> {
    using Result = std::invoke_result_t<F, sqlite::Connection*>;
    std::lock_guard lock(state.mutex);
    if (state.poisoned) return Result(std::unexpect, std::string(poisoned_text));
    detail::PoisonOnThrow guard(state);
    return std::forward<F>(body)(state.connection.get());
}

// The shared operation of the settings and start-with-login commands: "DB mutex poisoned", "DB not opened", or body's
// result with the lock held for the whole of it.
template <class F>
auto with_connection(DbState& state, F&& body) -> std::invoke_result_t<F, sqlite::Connection&> {
    using Result = std::invoke_result_t<F, sqlite::Connection&>;
    return with_lock(state, [&](sqlite::Connection* connection) -> Result {
        if (!connection) return Result(std::unexpect, std::string(not_opened_text));
        return std::forward<F>(body)(*connection);
    });
}

}  // namespace quorvel::db
