// Helper of bench/update.mjs: downloads one archive through the updater's own download (streamed to
// a file beside a scratch installation, signature checked on the way) and prints what it took.
//   update_fetch <url> <minisig file> <public key base64> <scratch installation folder>
//                <installed version> <offered version>
// The offered version is the one the archive's signature names; the installed one is older.
// Prints one JSON line: {"bytes", "seconds", "max_rss_kb"}.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/updater.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: update_fetch URL SIGFILE PUBKEY_B64 INSTALL_DIR INSTALLED_VERSION OFFERED_VERSION\n");
        return 2;
    }
    std::ifstream sig_in(argv[2], std::ios::binary);
    updater::Offer offer;
    offer.url = argv[1];
    offer.version = argv[6];
    offer.signature.assign(std::istreambuf_iterator<char>(sig_in), std::istreambuf_iterator<char>());

    updater::Updater::Settings settings;
    settings.endpoint_template = "http://127.0.0.1/unused";
    settings.pubkey_base64 = argv[3];
    settings.current_version = argv[5];
    settings.installation = updater::Installation{argv[4], "parlando"};
    auto updater = updater::Updater::create(settings);
    if (!updater) {
        std::fprintf(stderr, "%s\n", updater.error().message.c_str());
        return 1;
    }
    std::uint64_t bytes = 0;
    updater::DownloadEvents events;
    events.progress = [&](std::size_t n) { bytes += n; };
    const auto start = std::chrono::steady_clock::now();
    auto archive = updater.value().download(offer, events);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().message.c_str());
        return 1;
    }
    // VmHWM rather than getrusage: ru_maxrss carries the parent's size across fork and exec.
    long peak_kb = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak_kb = std::stol(line.substr(6));
    std::printf("{\"bytes\": %llu, \"seconds\": %.6f, \"max_rss_kb\": %ld}\n", static_cast<unsigned long long>(bytes),
                took.count(), peak_kb);
    return 0;
}
