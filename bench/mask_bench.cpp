// What masking one console line costs: 16 KiB lines in the shapes that made backtracking patterns slow
// (opened objects after a key, nested brackets before a second key, runs like a token without its dot,
// runs of near-addresses), and an ordinary line. Prints the median and the slowest of the runs per
// shape, with the load average. It reports; it never fails on a time.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "console_messages.h"

namespace {

constexpr int kRuns = 15;

QString line(const QString& unit, const QString& lead = {}) {
    QString text = lead;
    while (text.size() < vessa::kMaxConsoleLineChars) text += unit;
    return text.left(vessa::kMaxConsoleLineChars);
}

void load_average() {
    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
}

}  // namespace

int main() {
    const std::vector<std::pair<const char*, QString>> shapes{
        {"key={\" repeated", line(R"(key={")")},
        {"x password= then [{\" repeated", line(R"([{")", "x password=")},
        {"eyJ- repeated", line("eyJ-")},
        {"a@a. repeated", line("a@a.")},
        {"ek-x repeated", line("ek-x")},
        {"%7B repeated", line("%7B")},
        {"an ordinary warning", line("WebSocket connection to 'ws://127.0.0.1:8789/ws/s?token=abc' failed. ")},
    };
    load_average();
    std::printf("masking one line of %lld characters, %d runs each:\n",
                static_cast<long long>(vessa::kMaxConsoleLineChars), kRuns);
    for (const auto& [name, text] : shapes) {
        std::vector<double> ms;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const QString masked = vessa::mask_secrets(text);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (masked.isNull()) std::printf("(null)\n");
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-32s median %8.3f ms, slowest %8.3f ms\n", name, ms[ms.size() / 2], ms.back());
    }
    load_average();
    return 0;
}
