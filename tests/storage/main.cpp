// The storage tests' entry point. Besides the tests it answers one probe that must run in a
// fresh process: libsecret keeps its first bus connection for the life of the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/credential_store.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-credential-read") == 0) {
        auto entry = quorvel::platform::CredentialEntry::create("User", "com.zelbo-pos.quorvel.test", "probe");
        if (!entry) return 3;
        auto secret = entry->get_secret();
        if (secret) return 0;
        std::printf("%s\n", secret.error().message.c_str());
        return secret.error().no_entry() ? 1 : 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
