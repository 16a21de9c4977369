// The test ledger's database, which msgtest_ledger.cgi keeps beside its web
// server's messaging configuration (STATE/ledger/ledger.db): the switches
// that make it hold, die or miss at a point of a transfer, the marks it
// leaves there, its balances and its entries.
#pragma once

#include <string>
#include <vector>

namespace msgtest {

// What every account of the ledger starts with.
constexpr long long kOpeningBalance = 1000;

// The first column of the first row that sql (with args bound in turn)
// selects in the SQLite file path, or fallback when there is none.
std::string sqlite_value(const std::string& path, const std::string& sql,
                         const std::vector<std::string>& args, const std::string& fallback = "");

// In the functions below, ledger is the database's path.
//
// Makes the ledger hold (the request waits until released), die (without
// an answer) or miss (answer without acting) when account's transfer
// reaches point (payment, deposit, commit, rollback).
void set_switch(const std::string& ledger, const std::string& account, const std::string& point,
                const std::string& action);
// Whether the ledger has reached point for account within 30 s.
bool wait_for_mark(const std::string& ledger, const std::string& account, const std::string& point);
// Lets a held request go on.
void release(const std::string& ledger, const std::string& account, const std::string& point);
long long balance(const std::string& ledger, const std::string& account);
// The states of a transfer's entries, in the order of their requests.
std::string ledger_states(const std::string& ledger, const std::string& global_id);

}  // namespace msgtest
