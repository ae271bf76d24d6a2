#include <curl/curl.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    // The tests talk to servers on 127.0.0.1. A machine with proxies set must not send that
    // traffic to them, so loopback goes on the no-proxy list (as a real user's would).
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        std::string value = std::getenv(name) != nullptr ? std::getenv(name) : "";
        value += value.empty() ? "127.0.0.1,localhost" : ",127.0.0.1,localhost";
        setenv(name, value.c_str(), 1);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
