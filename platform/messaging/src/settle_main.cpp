// messaging-settle: sends every unsettled transaction's recorded decision
// again to the banks that have not confirmed it (a transaction stopped
// before its decision is rolled back). `stack up` runs it once the web
// server is up; the server itself takes up older ones as requests come.
//
//   messaging-settle [--seconds N] [--max N]
//
// The configuration is the server's (KALVOR_MESSAGING_CONFIG). Exit status
// 0 when it ran (some transactions may still wait for a bank), 1 when the
// configuration or the store is unusable, 2 on a bad option.
#include "config.h"
#include "transaction_settle.h"

#include <kalvor/Kalvor.hpp>

#include <cstdio>
#include <cstring>
#include <string>

using namespace messaging;

namespace {

bool read_number(const char* text, long long max, long long& value) {
    const std::string s = text ? text : "";
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(s);
    return value >= 1 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    RecoveryBudget budget;
    budget.seconds = 20;
    budget.max_transactions = 1000;
    budget.min_age = 0;  // a claim held by a live server is left to it
    budget.ignore_backoff = true;
    for (int i = 1; i < argc; i += 2) {
        long long value = 0;
        const bool known = std::strcmp(argv[i], "--seconds") == 0 || std::strcmp(argv[i], "--max") == 0;
        if (!known || i + 1 >= argc || !read_number(argv[i + 1], 100000, value)) {
            std::fprintf(stderr, "usage: messaging-settle [--seconds N] [--max N]\n");
            return 2;
        }
        if (std::strcmp(argv[i], "--seconds") == 0)
            budget.seconds = value;
        else
            budget.max_transactions = static_cast<int>(value);
    }
    Context ctx;
    std::string error;
    if (!load_config(config_path(), ctx.config, error)) {
        std::fprintf(stderr, "messaging-settle: the configuration is unusable: %s\n", error.c_str());
        return 1;
    }
    ctx.self = ctx.config.server_url;
    if (KalvorInitialize(nullptr) != KALVOR_OK) return 1;
    RecoveryReport report = recover_transactions(ctx, budget);
    KalvorUltimate();
    std::printf("messaging-settle: %d transactions settled, %d still wait for a bank\n", report.settled,
                report.pending);
    if (report.error.empty()) return 0;
    std::fprintf(stderr, "messaging-settle: %s\n", report.error.c_str());
    return 1;
}
