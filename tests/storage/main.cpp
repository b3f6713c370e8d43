// The storage tests' entry point. Besides the tests it answers probes that must run in a fresh
// process (libsecret keeps its first bus connection for the life of the process), and locks or
// unlocks the private keyring for the end-to-end tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app_log/app_log.h"
#include "db/key_vault.h"
#include "keyring_control.h"
#include "platform/credential_store.h"
#include "storage_fixture.h"
#include "support/recording_app.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-credential-read") == 0) {
        auto entry = quorvel::platform::CredentialEntry::create("User", "com.zelbo-pos.quorvel.test", "probe");
        if (!entry) return 3;
        auto secret = entry->get_secret();
        if (secret) return 0;
        std::printf("%s\n", secret.error().message.c_str());
        if (secret.error().no_entry()) return 1;
        return secret.error().unavailable() ? 2 : 4;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--lock-keyring") == 0 || std::strcmp(argv[1], "--unlock-keyring") == 0)) {
        const bool lock = std::strcmp(argv[1], "--lock-keyring") == 0;
        std::string failed = lock ? quorvel::test::lock_login_collection() : quorvel::test::unlock_login_collection();
        if (!failed.empty()) std::fprintf(stderr, "%s\n", failed.c_str());
        return failed.empty() && quorvel::test::login_collection_locked() == lock ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--probe-master-key") == 0) {
        auto key = quorvel::db::load_or_create_master_key(argv[2]);
        std::printf("%s\n", key ? "<key>" : key.error().text.c_str());
        return key ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The program's own log, once per process, in a folder of this run.
    quorvel::test::TempDir log_root;
    int status = 0;
    {
        quorvel::test::RecordingApp log_app(log_root.path());
        if (auto opened = quorvel::app_log::init(log_app); !opened) {
            std::fprintf(stderr, "cannot open the test log: %s\n", opened.error().c_str());
            return 2;
        }
        quorvel::test::own_log_file() = *log_app.app_data_dir() / "quorvel.log";
        status = RUN_ALL_TESTS();
    }
    return status;
}
