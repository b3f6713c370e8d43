// What the page receives keeps every record's keys in the order its table declares: the text of
// each event payload and command result, as the shell writes it to the page, read key by key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps_manager/apps_manager.h"
#include "connection_monitor/connection_monitor.h"
#include "disk_monitor/disk_monitor.h"
#include "idle_monitor/idle_monitor.h"
#include "install_flow/install_flow.h"
#include "nav_badges/nav_badges.h"
#include "shell_core/page_request.h"
#include "update_checker/update_checker.h"

using namespace quorvel;
using Keys = std::vector<std::string>;

namespace {

// The keys of an object in the order the text has them (an ordered parse keeps that order).
Keys keys_in_text(const nlohmann::ordered_json& object) {
    // The parameter type matters here: a plain nlohmann::json sorts its keys by name, so
    // converting to it first would lose the order being tested.
    Keys keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The payload as the page reads it: the shell's event message, parsed back from its text.
nlohmann::ordered_json page_payload(std::string_view event, const Payload& payload) {
    // Taking the detour through text also catches an order lost inside event_text, which comparing
    // the payload object directly would not show.
    auto message = nlohmann::ordered_json::parse(page_request::event_text(event, payload));
    return message.at("payload");
}

// A card for an installed app with a newer version on offer. Some status fields stay at their
// defaults on purpose or not, and the card test below still expects all eight status keys.
apps_manager::AppCard card() {
    apps_manager::AppCard card{.id = "zelbopos", .name = "ZELBO POS", .description = "d", .status = {}};
    card.status.installed = true;
    card.status.installed_version = "1.2.3";
    card.status.latest_version = "1.3.0";
    card.status.latest_version_label = "1.3.0-b7";
    return card;
}

}  // namespace

// Compares whole key lists, so a swapped, dropped or added key fails. Sorting would show up at
// once: the connection payload would begin with checkAtMs instead of state. A new field in one of
// these records needs its key added here at the position where it is written.
TEST(PayloadOrder, EveryEventPayloadKeepsItsDeclaredKeyOrder) {
    connection_monitor::ConnectionStatus connection{.state = connection_monitor::ConnectionState::Online,
                                                    .http_status = 200,
                                                    .check_at_ms = 1,
                                                    .checked_at_ms = 2,
                                                    .server_time_ms = 3,
                                                    .drift_ms = 2};
    disk_monitor::DiskStatus disk{
        .mount_point = "/", .available_bytes = 1, .total_bytes = 2, .is_low = false, .checked_at_ms = 3};
    idle_monitor::IdleStatus idle{.idle_ms = 1, .is_idle = false, .threshold_ms = 20000, .checked_at_ms = 2};
    // pub_date has no value, yet pubDate is still expected among the keys: an empty field is
    // written rather than left out.
    update_checker::UpdateInfo update{.version = "2.0.0",
                                      .current_version = "1.0.0",
                                      .notes = "n",
                                      .pub_date = std::nullopt,
                                      .download_url = "https://x/y",
                                      .target = "linux-x86_64"};
    // Five of the six badges are left unset, and their keys must appear all the same.
    nav_badges::NavBadges badges{.start = nav_badges::BadgeLevel::Warn};
    // The id in the expected keys comes from the separate argument to to_json, not from this
    // struct. The keys done and kept are expected although nothing sets them here.
    apps_manager::DownloadProgress progress{.received = 10, .total = 20, .resumed_from = 0, .bytes_per_second = 5};
    install_flow::OperationRecord operation;
    operation.id = "zelbopos";
    operation.state = install_flow::State::Done;
    operation.from_version = "5120";
    operation.updated = true;
    // All ten keys are expected, although the record above sets values for just four of them.
    const Keys operation_keys{"id",      "kind",  "state", "name", "fromVersion", "toVersion", "installedVersion",
                              "updated", "error", "kept"};

    // Storing the result as a Payload puts that type under test too, since it must keep the order
    // that to_json produced.
    struct Row {
        const char* event;
        Payload payload;
        Keys keys;
    };
    const Row rows[] = {
        {"connection-status",
         connection_monitor::to_json(connection),
         {"state", "httpStatus", "checkAtMs", "checkedAtMs", "serverTimeMs", "driftMs"}},
        {"disk-space",
         disk_monitor::to_json(disk),
         {"mountPoint", "availableBytes", "totalBytes", "isLow", "checkedAtMs"}},
        {"user-idle", idle_monitor::to_json(idle), {"idleMs", "isIdle", "thresholdMs", "checkedAtMs"}},
        {"update-available",
         update_checker::to_json(update),
         {"version", "currentVersion", "notes", "pubDate", "downloadUrl", "target"}},
        {"nav-badges", nav_badges::to_json(badges), {"start", "account", "data", "apps", "other", "settings"}},
        {"download-progress",
         apps_manager::to_json("zelbopos", progress),
         {"id", "receivedBytes", "totalBytes", "resumedFrom", "bytesPerSecond", "done", "kept"}},
        {"install-state", install_flow::to_json(operation), operation_keys},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        EXPECT_EQ(keys_in_text(page_payload(row.event, row.payload)), row.keys);
    }
}

// Covers records that sit inside something else, where the order could be lost while they are
// copied into an array, an event or a reply, even if a record on its own keeps it.
TEST(PayloadOrder, OperationsKeepTheirKeyOrderInsideAnEventAndACommandReply) {
    install_flow::OperationRecord operation;
    operation.id = "zelbooffice";
    const Keys keys{"id",      "kind",  "state", "name", "fromVersion", "toVersion", "installedVersion",
                    "updated", "error", "kept"};
    // The same record twice gives a list with more than one element, so the order is checked
    // beyond the first.
    auto asked = page_payload("quit-requested",
                              Payload{{"operations", install_flow::to_json(std::vector{operation, operation})}});
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_EQ(asked.at("operations").size(), 2u);
    for (const auto& record : asked.at("operations")) EXPECT_EQ(keys_in_text(record), keys);
    // Just the id is set; the other five keys of the plan must be written anyway.
    install_flow::Plan plan;
    plan.id = "zelbooffice";
    auto reply = nlohmann::ordered_json::parse(page_request::reply_text(7, install_flow::to_json(plan)));
    EXPECT_EQ(keys_in_text(reply.at("value")), (Keys{"id", "kind", "name", "fromVersion", "toVersion", "sizeBytes"}));
}

// Checks three levels in one reply: the envelope, each card and the status object inside each
// card. Key order is kept per object, so a correct outer level says nothing about the inner ones.
TEST(PayloadOrder, AppCardsKeepTheirKeyOrderInsideACommandReply) {
    auto reply = nlohmann::ordered_json::parse(
        page_request::reply_text(7, apps_manager::to_json(std::vector<apps_manager::AppCard>{card(), card()})));
    EXPECT_EQ(keys_in_text(reply), (Keys{"kind", "id", "ok", "value"}));
    ASSERT_EQ(reply.at("value").size(), 2u);
    for (const auto& app : reply.at("value")) {
        EXPECT_EQ(keys_in_text(app), (Keys{"id", "name", "description", "status"}));
        // The status keys are written with underscores, unlike the camel case of the event
        // payloads above, and the page receives them in exactly this spelling.
        EXPECT_EQ(
            keys_in_text(app.at("status")),
            (Keys{"installed", "installed_version", "latest_version", "installed_version_number",
                  "installed_version_label", "latest_version_number", "latest_version_label", "update_available"}));
    }
}
