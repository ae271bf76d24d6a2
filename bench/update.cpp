// Helper of bench/update.mjs: the updater's own code on one archive, whole or in its two halves, so
// that each compares with the tool that does the same work.
//   update_fetch <url> <minisig file> <public key base64> <scratch installation folder>
//                <installed version> <offered version>
//       the updater's download: streamed to a file beside a scratch installation, signature checked
//       on the way (the offered version is the one the archive's signature names; the installed one
//       is older)
//   update_fetch transfer <url> <file>
//       the transfer alone: the updater's HTTP fetch written to a file, as `curl -o` does
//   update_fetch verify <file> <minisig file> <public key base64>
//       the signature check alone on a file, as `minisign -V` does
// Prints one JSON line: {"bytes", "seconds", "max_rss_kb"}; the time is of the work alone, without
// the process's start.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "minisign/minisign.h"
#include "updater/http_fetch.h"
#include "updater/updater.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// VmHWM rather than getrusage: ru_maxrss carries the parent's size across fork and exec.
long peak_kb() {
    long peak = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    return peak;
}

int report(std::uint64_t bytes, Clock::time_point start) {
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("{\"bytes\": %llu, \"seconds\": %.6f, \"max_rss_kb\": %ld}\n", static_cast<unsigned long long>(bytes),
                took.count(), peak_kb());
    return 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int transfer(const char* url, const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string("cannot create ") + path);
    std::uint64_t bytes = 0;
    bool written = true;
    updater::StreamHandlers handlers;
    handlers.started = [](std::optional<std::uint64_t>) {};
    handlers.chunk = [&](std::span<const unsigned char> piece) {
        for (std::size_t done = 0; done < piece.size();) {
            const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            if (n <= 0) return written = false;
            done += static_cast<std::size_t>(n);
        }
        bytes += piece.size();
        return true;
    };
    const auto start = Clock::now();
    auto fetched = updater::http_stream(url, updater::HttpLimits{}, handlers);
    const bool closed = ::close(fd) == 0;
    if (!fetched) return fail(fetched.error().message);
    if (!written || !closed) return fail(std::string("cannot write ") + path);
    return report(bytes, start);
}

int verify(const char* path, const char* sig_path, const char* pubkey) {
    auto key = updater::PublicKey::parse_config(pubkey);
    if (!key) return fail("bad public key");
    auto signature = updater::Signature::parse(read_file(sig_path));
    if (!signature) return fail("bad signature file");
    const auto start = Clock::now();
    auto verified = updater::verify_file(key.value(), signature.value(), path);
    if (!verified) return fail("the signature does not match");
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return report(static_cast<std::uint64_t>(in.tellg()), start);
}

int download(char** argv) {
    updater::Offer offer;
    offer.url = argv[1];
    offer.version = argv[6];
    offer.signature = read_file(argv[2]);

    updater::Updater::Settings settings;
    settings.endpoint_template = "http://127.0.0.1/unused";
    settings.pubkey_base64 = argv[3];
    settings.current_version = argv[5];
    settings.installation = updater::Installation{argv[4], "parlando"};
    auto updater = updater::Updater::create(settings);
    if (!updater) return fail(updater.error().message);
    std::uint64_t bytes = 0;
    updater::DownloadEvents events;
    events.progress = [&](std::size_t n) { bytes += n; };
    const auto start = Clock::now();
    auto archive = updater.value().download(offer, events);
    if (!archive) return fail(archive.error().message);
    return report(bytes, start);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "transfer" && argc == 4) return transfer(argv[2], argv[3]);
    if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
    if (argc == 7) return download(argv);
    std::fprintf(stderr,
                 "usage: update_fetch URL SIGFILE PUBKEY_B64 INSTALL_DIR INSTALLED_VERSION OFFERED_VERSION\n"
                 "       update_fetch transfer URL FILE\n"
                 "       update_fetch verify FILE SIGFILE PUBKEY_B64\n");
    return 2;
}
